// Document conversion against the reference tools, in the same run: a long PDF to text
// against pdftotext, and a long Word file to markdown against pandoc. Each side runs in a
// child process of its own, so that its time and peak memory are its own.
//
//   bench_convert [runs]      (pdftotext and pandoc must be on PATH)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "doc_export/pdf.hpp"
#include "doc_export/word.hpp"
#include "documents/internal.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace docs = vault_mcp::documents;

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

Run in_child(const std::function<bool()>& work) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    return {std::chrono::duration<double>(Clock::now() - t0).count(), ru.ru_maxrss,
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Run program(std::vector<std::string> argv) {
    return in_child([&] {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        return false;
    });
}

Run best(int runs, const std::function<Run()>& once) {
    Run b;
    b.seconds = 1e9;
    for (int i = 0; i < runs; ++i) {
        Run r = once();
        if (!r.ok) return r;
        if (r.seconds < b.seconds) b = r;
    }
    return b;
}

void report(const char* what, const Run& ours, const Run& theirs, const char* tool) {
    std::printf("%s\n  ours      %8.3f s  peak %7.1f MB%s\n  %-9s %8.3f s  peak %7.1f MB%s\n  ratio     %8.2f x\n",
                what, ours.seconds, ours.peak_kb / 1024.0, ours.ok ? "" : "  (FAILED)", tool, theirs.seconds,
                theirs.peak_kb / 1024.0, theirs.ok ? "" : "  (FAILED)", ours.seconds / theirs.seconds);
}

std::string report_markdown(int sections, int paragraphs) {
    const char* words[] = {"revenue",  "growth",    "margin", "quarter",  "customer", "market", "product",
                           "strategy", "operating", "cost",   "forecast", "region",   "team",   "plan"};
    unsigned seed = 1;
    std::string md;
    for (int s = 1; s <= sections; ++s) {
        md += "# Section " + std::to_string(s) + "\n\n";
        for (int p = 0; p < paragraphs; ++p) {
            for (int w = 0; w < 90; ++w) {
                seed = seed * 1103515245 + 12345;
                md += words[(seed >> 16) % 14];
                md += w == 89 ? ".\n\n" : " ";
            }
        }
        if (s % 10 == 0) md += "| Region | Q1 | Q2 |\n|---|---|---|\n| North | 1 | 2 |\n| South | 3 | 4 |\n\n";
        md += "- first point\n- second point\n\n";
    }
    return md;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    test_support::TempDir dir;

    auto docx = doc_export::docx(report_markdown(300, 3), std::nullopt, {}, {});
    if (!docx) return std::fprintf(stderr, "docx: %s\n", docx.error().c_str()), 1;
    const auto docx_path = dir.path() / "report.docx";
    std::ofstream(docx_path, std::ios::binary) << docx->bytes;

    auto pdf_docx = doc_export::docx(report_markdown(280, 3), std::nullopt, {}, {});
    auto pdf = pdf_docx ? doc_export::pdf(pdf_docx->bytes) : std::unexpected(pdf_docx.error());
    if (!pdf) return std::fprintf(stderr, "pdf: %s\n", pdf.error().c_str()), 1;
    const auto pdf_path = dir.path() / "report.pdf";
    std::ofstream(pdf_path, std::ios::binary) << pdf->bytes;
    const auto pages = docs::convert(pdf_path).parts.size();

    std::printf("best of %d runs each\n\n", runs);
    Run ours_pdf = best(runs, [&] { return in_child([&] { return !docs::convert(pdf_path).parts.empty(); }); });
    Run poppler = best(runs, [&] {
        return program({"pdftotext", pdf_path.string(), (dir.path() / "out.txt").string()});
    });
    report(("PDF to text, " + std::to_string(pages) + " pages").c_str(), ours_pdf, poppler, "pdftotext");
    std::printf("  target    within 1.5x\n\n");

    Run ours_docx = best(runs, [&] { return in_child([&] { return !docs::convert(docx_path).parts.empty(); }); });
    Run pandoc = best(runs, [&] {
        return program(
            {"pandoc", "-f", "docx", "-t", "markdown", "-o", (dir.path() / "out.md").string(), docx_path.string()});
    });
    report("Word to markdown, 300 sections", ours_docx, pandoc, "pandoc");
    std::printf("  target    20x faster (ratio 0.05 or less)\n");
    return ours_pdf.ok && poppler.ok && ours_docx.ok && pandoc.ok ? 0 : 1;
}
