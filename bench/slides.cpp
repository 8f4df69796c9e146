// Slides to PowerPoint: a 100-slide markdown deck with tables and notes in brand mode, and a
// 100-slide measured scene with a picture on every slide. Each case runs in a child process
// of its own so that its peak memory is its own. Then the deck by whole processes, as a user
// meets them: `lodex-dev export pptx` against pandoc's markdown to PowerPoint on the same
// file, warmed, alternating, medians of wall time, CPU time and peak memory; ratios last.
//
//   bench_slides [--runs N] [--lodex-dev PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/scene.hpp"
#include "measure.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace doc_export;

namespace {

std::string markdown_deck() {
    std::string md = "---\nmarp: true\n---\n";
    for (int s = 1; s <= 100; ++s) {
        // The separator goes before every slide but the first, which follows the front matter
        // directly. Slides 1, 11 and so on up to 91 get the section class, ten in all.
        if (s > 1) md += "\n---\n\n";
        if (s % 10 == 1) md += "<!-- _class: section -->\n";
        md += fmt::format("# Slide {} — quarterly **results** & outlook\n\n", s);
        for (int b = 1; b <= 5; ++b) md += fmt::format("- Point {} of slide {} with `code` and *emphasis*\n", b, s);
        md += "\n| Region | Q1 | Q2 | Q3 | Q4 |\n|---|--:|--:|--:|--:|\n";
        for (int r = 1; r <= 6; ++r)
            md += fmt::format("| Region {} | {} | {} | {} | {} |\n", r, r * 10, r * 11, r * 12, r * 13);
        md += fmt::format("\n<!-- Speaker notes for slide {}: mention the trend. -->\n", s);
    }
    return md;
}

nlohmann::json scene_deck() {
    // Picture bytes are already compressed in real decks: use noise of the same size.
    std::string image(24 * 1024, '\0');
    // A xorshift generator with a fixed seed: the noise is the same on every run, so output sizes
    // can be compared. The seed must not be 0, since xorshift would then yield only zeros.
    std::uint32_t x = 2463534242u;
    for (auto& c : image) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // 24,576 bytes become 32,768 base64 characters, and each of the 100 slides carries its own
    // copy, about 3.3 million characters of JSON for the pictures alone.
    const std::string data = common::base64::encode(image);
    auto run = [](std::string text, double size) {
        return nlohmann::json{
            {"text", std::move(text)}, {"size", size}, {"font", "Inter"}, {"color", {{"hex", "111827"}}}};
    };
    nlohmann::json slides = nlohmann::json::array();
    for (int s = 1; s <= 100; ++s) {
        nlohmann::json rows = nlohmann::json::array();
        // Six rows of height 32 make up the table's h of 192, and four columns of 160 its w of
        // 640, so these numbers change together.
        for (int r = 0; r < 6; ++r) {
            nlohmann::json cells = nlohmann::json::array();
            for (int c = 0; c < 4; ++c)
                cells.push_back({{"runs", {run(fmt::format("r{}c{}", r, c), 14)}},
                                 {"fill", {{"hex", "F3F4F6"}}},
                                 {"border", {{"color", {{"hex", "D1D5DB"}}}, {"width", 1}}}});
            rows.push_back({{"cells", cells}, {"height", 32}});
        }
        // nlohmann turns a braced list into an object when each of its elements is a pair that
        // starts with a string, and into an array otherwise. The depth of the braces therefore
        // decides the shape that read_scene gets.
        slides.push_back(
            {{"background", "FFFFFF"},
             {"items",
              {{{"kind", "shape"}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 96}, {"fill", {{"hex", "1E3A8A"}}}},
               {{"kind", "text"},
                {"x", 64},
                {"y", 24},
                {"w", 1152},
                {"h", 48},
                {"paragraphs", {{{"runs", {run(fmt::format("Slide {}", s), 36)}}}, {{"runs", {run("Subtitle", 18)}}}}}},
               {{"kind", "image"}, {"x", 800}, {"y", 160}, {"w", 400}, {"h", 300}, {"ext", "png"}, {"data", data}},
               {{"kind", "table"},
                {"x", 64},
                {"y", 160},
                {"w", 640},
                {"h", 192},
                {"col_widths", {160, 160, 160, 160}},
                {"rows", rows}}}},
             {"notes", {"first note", "second note"}}});
    }
    return {{"width", 1280}, {"height", 720}, {"title", "Bench"}, {"slides", slides}};
}

// Calls the given function seven times in a forked child and prints from there, so one case's
// memory does not show in the next. The child has a copy of the caller's data as it stood at the
// fork, so the lambdas can capture by reference.
void measure(const char* name, const std::function<std::size_t()>& once) {
    // Empties the buffer before the fork; text left in it would be copied to the child and printed
    // a second time by its own flush.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        // Waiting here keeps the cases from running at the same time.
        waitpid(pid, &status, 0);
        return;
    }
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < 7; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        bytes = once();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    rusage ru{};
    // The peak is taken over all seven calls together and includes what the child holds from the
    // parent, such as the parsed scene.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%-36s min %7.1f ms  median %7.1f ms  peak RSS %6.1f MB", name, ms.front(), ms[ms.size() / 2],
                ru.ru_maxrss / 1024.0);
    // A size of 0 stands for no output, either because the case only reads or because the export
    // failed and printed its error.
    if (bytes) std::printf("  output %.1f KB", bytes / 1024.0);
    std::printf("\n");
    std::fflush(stdout);
    // Leaves without running the exit handlers copied from the parent, and without flushing, hence
    // the explicit flush just before.
    _exit(0);
}

}  // namespace

// The deck by whole processes against pandoc; nothing when pandoc is not on PATH.
void against_pandoc(const std::string& md, const std::filesystem::path& lodex_dev, int runs) {
    namespace fs = std::filesystem;
    // The shell looks pandoc up on PATH and answers by its exit status, without starting it.
    if (!bench::output({"sh", "-c", "command -v pandoc"}).ok) {
        std::printf("pandoc: not on PATH, the comparison is left out\n");
        return;
    }
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();
    const std::string in = (dir / "deck.md").string();
    test_support::write_file(in, md);
    const std::vector<std::string> ours{lodex_dev.string(), "export", "pptx", in, (dir / "ours.pptx").string()};
    const std::vector<std::string> peer{"pandoc", "-f", "markdown", "-t", "pptx", "-o", (dir / "pandoc.pptx").string(),
                                        in};
    // One unmeasured run of each warms the file caches and shows that both programs can handle the
    // deck; a failure ends the whole benchmark with status 1.
    if (!bench::run(ours).ok || !bench::run(peer).ok) {
        std::fprintf(stderr, "a program failed on the deck\n");
        std::exit(1);
    }
    std::vector<bench::Sample> os, ps;
    // Alternating lets a drift in the machine's speed fall on both programs alike.
    for (int i = 0; i < runs; ++i) {
        os.push_back(bench::run(ours));
        ps.push_back(bench::run(peer));
    }
    const auto o = bench::medians(os), p = bench::medians(ps);
    std::printf(
        "deck to pptx by process, median of %d: ours %.3f s cpu %.3f s %.1f MB   pandoc %.3f s cpu %.3f s %.1f MB\n",
        runs, o.wall, o.cpu, o.peak_mb, p.wall, p.cpu, p.peak_mb);
    bench::Ratios ratios;
    ratios.add("markdown deck to pptx vs pandoc", o.wall, p.wall, "wall");
    ratios.add("markdown deck to pptx vs pandoc", o.cpu, p.cpu, "cpu");
    ratios.add("markdown deck to pptx vs pandoc", o.peak_mb, p.peak_mb, "peak memory");
    ratios.print();
}

int main(int argc, char** argv) {
    int runs = 5;
    std::filesystem::path lodex_dev = bench::built("tools/dev/lodex-dev");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--lodex-dev")
            lodex_dev = argv[i + 1];
    }
    const std::string md = markdown_deck();
    // Kept as text so that the reading case below includes parsing the JSON.
    const std::string scene_text = scene_deck().dump();
    std::printf("markdown deck: %zu KB, scene: %zu KB of JSON\n", md.size() / 1024, scene_text.size() / 1024);

    Brand brand;
    brand.accent1 = "4F81BD";
    brand.footer = "Bench & Co";
    brand.logo = common::base64::decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");

    measure("markdown deck (100 slides) -> pptx", [&] {
        auto r = pptx(md, std::nullopt, brand);
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? r->size() : 0;
    });
    measure("scene JSON text -> SlideScene", [&] {
        auto scene = read_scene(nlohmann::json::parse(scene_text));
        return std::size_t{0};
    });
    // Read once in the parent, so the next case times only the writing of the pptx and not the
    // parsing.
    const auto scene = *read_scene(nlohmann::json::parse(scene_text));
    measure("scene (100 slides, images) -> pptx", [&] {
        auto r = pptx_from_scene(scene, {"Source one", "Source two"});
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? r->size() : 0;
    });
    against_pandoc(md, lodex_dev, runs);
    return 0;
}
