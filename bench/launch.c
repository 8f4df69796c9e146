/* Starts the programs a benchmark measures and reports each one's wall time, CPU time and peak
 * memory. A child's peak memory counts the memory of the process it was started from, so the
 * benchmarks start their programs from this small process rather than from themselves.
 *
 * Reads requests on standard input: the argument count on a line, then each argument as its
 * byte length on a line followed by the bytes. Answers "<exit status> <wall s> <cpu s> <peak KB>"
 * on a line. The program's output goes to /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(void) {
    long argc;
    while (scanf("%ld", &argc) == 1) {
        if (argc < 1 || argc > 4096) return 2;
        char** argv = calloc((size_t)argc + 1, sizeof *argv);
        for (long i = 0; i < argc; ++i) {
            long len;
            if (scanf("%ld", &len) != 1 || len < 0 || len > (1 << 20) || getchar() != '\n') return 2;
            argv[i] = calloc((size_t)len + 1, 1);
            if (fread(argv[i], 1, (size_t)len, stdin) != (size_t)len) return 2;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        double t0 = now();
        pid_t pid;
        int status = -1;
        struct rusage ru = {0};
        if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) == 0) wait4(pid, &status, 0, &ru);
        double wall = now() - t0;
        posix_spawn_file_actions_destroy(&fa);
        int code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        printf("%d %.6f %.6f %ld\n", code, wall, cpu, ru.ru_maxrss);
        fflush(stdout);
        for (long i = 0; i < argc; ++i) free(argv[i]);
        free(argv);
    }
    return 0;
}
