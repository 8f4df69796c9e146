// The helper modes as the agent meets them, whole process against whole process through the
// `lodex` executable: a 200-page PDF to text against pdftotext, a long Word file to markdown
// against pandoc, and the front-matter hook that runs after every agent edit against
// `git hash-object` reading the same file. Each side runs once to warm up, then they alternate;
// medians of wall time, CPU time and peak memory for each side, ratios last.
//
//   bench_convert [--runs N] [--lodex PATH]   (pdftotext, pandoc and git on PATH)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doc_export/pdf.hpp"
#include "doc_export/word.hpp"
#include "measure.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The text depends on the two counts alone, so each run of the benchmark converts the same words.
// With 300 sections of 3 paragraphs it makes 900 paragraphs of 90 words, 81,000 words in all,
// besides lists and tables.
std::string report_markdown(int sections, int paragraphs) {
    const char* words[] = {"revenue",  "growth",    "margin", "quarter",  "customer", "market", "product",
                           "strategy", "operating", "cost",   "forecast", "region",   "team",   "plan"};
    unsigned seed = 1;
    std::string md;
    for (int s = 1; s <= sections; ++s) {
        md += "# Section " + std::to_string(s) + "\n\n";
        for (int p = 0; p < paragraphs; ++p) {
            for (int w = 0; w < 90; ++w) {
                // Unsigned arithmetic wraps by definition, which this generator relies on. The
                // word is picked from the upper bits because the low bits of such a generator
                // repeat after short periods. The first step gives 1103527590, shifted 16838, and
                // 16838 % 14 is 10, "forecast".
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

int page_count(const fs::path& pdf) {
    auto out = bench::output({"pdfinfo", pdf.string()});
    const auto at = out.out.find("Pages:");
    // Skips the six characters of "Pages:", and atoi skips the spaces that follow. Zero stands for
    // a count that could not be read; it is only printed, never used to decide anything.
    return at == std::string::npos ? 0 : std::atoi(out.out.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    fs::path lodex = bench::built("app/shell/lodex");
    // Options come in pairs of flag and value. A last flag without its value is ignored, and so is
    // a pair with an unknown flag. Fewer than five runs are raised to five, so "--runs 3" measures
    // 5.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::max(5, std::atoi(argv[i + 1]));
        else if (a == "--lodex")
            lodex = argv[i + 1];
    }
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();

    auto docx = doc_export::docx(report_markdown(300, 3), std::nullopt, {}, {});
    if (!docx) return std::fprintf(stderr, "docx: %s\n", docx.error().c_str()), 1;
    const fs::path docx_path = dir / "report.docx";
    test_support::write_file(docx_path, docx->bytes);

    auto pdf_docx = doc_export::docx(report_markdown(280, 3), std::nullopt, {}, {});
    // The PDF is laid out from a Word document of its own, with 280 sections instead of 300. An
    // error from that first step is carried over, so one check below covers both.
    auto pdf = pdf_docx ? doc_export::pdf(pdf_docx->bytes) : std::unexpected(pdf_docx.error());
    if (!pdf) return std::fprintf(stderr, "pdf: %s\n", pdf.error().c_str()), 1;
    const fs::path pdf_path = dir / "report.pdf";
    test_support::write_file(pdf_path, pdf->bytes);

    // A vault with a turn open, as the hook finds it after an agent edit.
    const fs::path vault = dir / "vault";
    fs::create_directories(vault / ".vault");
    fs::create_directories(vault / "deliverables");
    test_support::write_file(vault / "deliverables/plan.md",
                             "---\ntype: deliverable\ncreated: 2026-01-05T10:00:00.000Z\ntopics: [q3-plan]\n"
                             "title: Plan\nsources: [sources/a.csv]\n---\n# Plan\n\nThe body.\n");
    const fs::path hook_input = dir / "hook.json";
    test_support::write_file(hook_input, "{\"tool_name\":\"Write\",\"tool_input\":{\"file_path\":\"" +
                                             (vault / "deliverables/plan.md").string() + "\"}}");
    // The shell is there to feed the hook its standard input from a file. After the script, sh
    // takes the arguments as $0, $1 and $2: the executable, the vault and the input file. With
    // exec the shell is replaced by lodex instead of waiting beside it, though starting the shell
    // still counts in our time.
    const std::string hook_cmd = "exec \"$0\" hook frontmatter \"$1\" < \"$2\"";

    std::printf("PDF: %d pages, %zu bytes; Word: %zu bytes; %d paired runs each\n", page_count(pdf_path),
                pdf->bytes.size(), docx->bytes.size(), runs);

    // Both vectors are whole command lines, with the program to start as the first element.
    struct Case {
        const char* name;
        const char* peer_name;
        std::vector<std::string> ours, peer;
    };
    const std::vector<Case> cases = {
        {"PDF to text",
         "pdftotext",
         {lodex.string(), "convert", pdf_path.string()},
         {"pdftotext", pdf_path.string(), (dir / "out.txt").string()}},
        {"Word to markdown",
         "pandoc",
         {lodex.string(), "convert", docx_path.string()},
         {"pandoc", "-f", "docx", "-t", "markdown", "-o", (dir / "out.md").string(), docx_path.string()}},
        {"front-matter hook",
         "git hash-object",
         {"sh", "-c", hook_cmd, lodex.string(), vault.string(), hook_input.string()},
         {"git", "hash-object", (vault / "deliverables/plan.md").string()}},
    };

    bench::Ratios ratios;
    bool ok = true;
    for (const auto& c : cases) {
        // This is the warm-up, and its figures are thrown away. If either program fails, the case
        // is left out and the others still run, but the exit status becomes 1.
        if (!bench::run(c.ours).ok || !bench::run(c.peer).ok) {
            std::fprintf(stderr, "%s: a program failed\n", c.name);
            ok = false;
            continue;
        }
        std::vector<bench::Sample> os, ps;
        // Taking turns spreads any drift in the machine's load or temperature over both sides,
        // where two separate blocks of runs would charge it to one.
        for (int i = 0; i < runs; ++i) {
            os.push_back(bench::run(c.ours));
            ps.push_back(bench::run(c.peer));
        }
        const auto o = bench::medians(os), p = bench::medians(ps);
        std::printf("%s, median of %d: ours %.4f s cpu %.4f s %.1f MB   %s %.4f s cpu %.4f s %.1f MB\n", c.name, runs,
                    o.wall, o.cpu, o.peak_mb, c.peer_name, p.wall, p.cpu, p.peak_mb);
        const std::string name = std::string(c.name) + " vs " + c.peer_name;
        ratios.add(name, o.wall, p.wall, "wall");
        ratios.add(name, o.cpu, p.cpu, "cpu");
        ratios.add(name, o.peak_mb, p.peak_mb, "peak memory");
    }
    ratios.print();
    return ok ? 0 : 1;
}
