// Markdown reports of about 100 KB, 1 MB and 10 MB (sections with tables, lists, links and a
// picture every tenth section, 31 pictures at most), exported by whole processes as a user meets
// them: `lodex-dev export docx` against pandoc's markdown to Word at each size, and
// `lodex-dev export pdf` of the 1 MB report against LibreOffice converting our Word document to
// PDF. Every program runs once to warm up, then they alternate; medians of wall time, CPU time
// and peak memory for each side (of 7 to 9 pairs for the PDF), ratios last.
//
//   bench_export [--runs N] [--lodex-dev PATH]
#include <spawn.h>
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

#include <cairo.h>

#include "measure.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int kPictures = 31;

// The same section count always gives the same bytes. Picture links are relative, so the file has
// to lie beside the images folder.
std::string report(int sections) {
    std::string md = "# Annual report\n\n";
    for (int s = 1; s <= sections; ++s) {
        md += fmt::format("## Section {}: regional results and outlook\n\n", s);
        for (int p = 0; p < 7; ++p)
            md += fmt::format(
                "Paragraph {} of section {} reviews **revenue**, *margins* and `cost_centre_{}` across the quarter, "
                "with notes from the [regional team](https://example.com/s{}/p{}) and a comparison with the plan "
                "agreed at the start of the year; the variance is explained below.\n\n",
                p + 1, s, s, s, p);
        md +=
            "- First finding with *emphasis*\n- Second finding with a `code` span\n  1. nested detail\n"
            "- [x] Third finding, settled\n\n";
        if (s % 3 == 0) {
            md += "| Region | Q1 | Q2 | Q3 | Q4 |\n|---|--:|--:|--:|--:|\n";
            // The cells mix number styles: in section 33, row 2 reads "Region 2", "2,033", "22.5",
            // "24" and "-26". The {:03} keeps three digits after the comma, as in a thousands
            // separator.
            for (int r = 1; r <= 20; ++r)
                md +=
                    fmt::format("| Region {} | {},{:03} | {}.5 | {} | -{} |\n", r, r, s % 1000, r * 11, r * 12, r * 13);
            md += "\n";
        }
        if (s % 10 == 0) {
            // Numbers run from 1 to 31 and then start again: section 10 shows chart 1, section 310
            // chart 31 and section 320 chart 1. Each link therefore names a picture that main has
            // written.
            const int n = (s / 10 - 1) % kPictures + 1;
            md += fmt::format("![Chart {}](images/chart-{}.png)\n\n", n, n);
        }
        if (s % 50 == 0) md += "> A quoted remark closing the chapter.\n\n---\n\n";
    }
    return md;
}

// A chart-like picture of 640x400 with some noise, so that it compresses as a real one does.
bool write_picture(const fs::path& file, int seed) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 400);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The multiplication wraps and spreads neighbouring seeds far apart, so the pictures differ
    // from each other but come out the same on each run.
    unsigned state = static_cast<unsigned>(seed) * 2654435761u;
    // The lowest eight bits are dropped, being the least random ones of such a generator; 24 bits
    // remain.
    auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (int bar = 0; bar < 12; ++bar) {
        cairo_set_source_rgb(cr, 0.1 + 0.06 * bar, 0.3, 0.8 - 0.05 * bar);
        // Heights run from 50 to 349, so the tallest bar starts at y = 31. The last bar covers x =
        // 570 to 610, which keeps all twelve inside the picture.
        const double h = 50 + static_cast<double>(next() % 300);
        cairo_rectangle(cr, 20 + bar * 50, 380 - h, 40, h);
        cairo_fill(cr);
    }
    unsigned char* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo wants pending drawing flushed before its pixels are changed directly, and to be told
    // with mark_dirty afterwards. Otherwise it may work from stale contents.
    cairo_surface_flush(surface);
    // A pixel takes four bytes, and rows are stride bytes apart, which need not be the width times
    // four. Every second row and every third pixel gets one noisy byte, 200 x 214 = 42,800 in all.
    for (int y = 0; y < 400; y += 2)
        for (int x = 0; x < 640; x += 3) px[y * stride + x * 4] = static_cast<unsigned char>(next());
    cairo_surface_mark_dirty(surface);
    // The result is kept so that both cairo objects are released whether or not the file was
    // written.
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

bool exists_on_path(const char* program) {
    // The name becomes part of a shell script, so it must be a plain program name, as the literals
    // passed below are.
    return bench::output({"sh", "-c", std::string("command -v ") + program}).ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path lodex_dev = bench::built("tools/dev/lodex-dev");
    // Flags and values are read in pairs, so a last flag without a value is ignored. Values of
    // --runs below 5 become 5.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::max(5, std::atoi(argv[i + 1]));
        else if (a == "--lodex-dev")
            lodex_dev = argv[i + 1];
    }
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "images");
    std::size_t picture_bytes = 0;
    for (int i = 1; i <= kPictures; ++i) {
        const fs::path p = dir / "images" / fmt::format("chart-{}.png", i);
        if (!write_picture(p, i)) {
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
            return 1;
        }
        picture_bytes += fs::file_size(p);
    }
    struct Size {
        const char* label;
        int sections;
    };
    // The section count sets the size, and it also names the files: report-33.md, report-330.md
    // and report-3300.md.
    const Size sizes[] = {{"100 KB", 33}, {"1 MB", 330}, {"10 MB", 3300}};
    for (const auto& z : sizes) {
        const std::string md = report(z.sections);
        test_support::write_file(dir / fmt::format("report-{}.md", z.sections), md);
        // A picture comes with each tenth section, but only 31 different ones exist: 33 sections
        // use 3, while 330 would need 33 and are counted as 31.
        std::printf("%s report: %zu bytes of markdown, %d sections, %d pictures (%zu bytes for all 31)\n", z.label,
                    md.size(), z.sections, std::min(kPictures, z.sections / 10), picture_bytes);
    }

    struct Case {
        std::string name;
        const char* peer_name;
        std::vector<std::string> ours, peer;
        int runs;
    };
    std::vector<Case> cases;
    // Looked up before anything is measured, so a missing peer drops its own cases and is not
    // taken for a failed run.
    const bool pandoc = exists_on_path("pandoc"), soffice = exists_on_path("soffice");
    if (!pandoc) std::printf("pandoc: not on PATH, its cases are left out\n");
    if (!soffice) std::printf("soffice: not on PATH, its case is left out\n");
    for (const auto& z : sizes) {
        if (!pandoc) break;
        const std::string in = (dir / fmt::format("report-{}.md", z.sections)).string();
        // Pandoc looks for relative pictures from its working directory unless told otherwise.
        // Without the resource path it would not find the images folder and would have less work
        // to do than our side.
        cases.push_back(
            {fmt::format("markdown to docx, {}", z.label),
             "pandoc",
             {lodex_dev.string(), "export", "docx", in, (dir / fmt::format("ours-{}.docx", z.sections)).string()},
             {"pandoc", "-f", "gfm", "-t", "docx", "--resource-path=" + dir.string(), "-o",
              (dir / fmt::format("pandoc-{}.docx", z.sections)).string(), in},
             runs});
    }
    // LibreOffice converts the Word document our exporter made: the same content, laid out by
    // an office suite. Its own profile folder, so that no other instance is disturbed.
    const std::string in_1mb = (dir / "report-330.md").string();
    const std::string our_docx = (dir / "lo-input.docx").string();
    if (soffice) {
        // Made once, outside the measured runs, so LibreOffice is timed on its own conversion
        // only. Our side of the same case starts from the markdown and includes the layout.
        if (!bench::run({lodex_dev.string(), "export", "docx", in_1mb, our_docx}).ok) {
            std::fprintf(stderr, "lodex-dev export docx failed\n");
            return 1;
        }
        // The clamp gives this case its own number of pairs: the default 5 becomes 7, and "--runs
        // 20" is cut to 9.
        cases.push_back({"markdown to pdf, 1 MB",
                         "LibreOffice docx to pdf",
                         {lodex_dev.string(), "export", "pdf", in_1mb, (dir / "ours.pdf").string()},
                         {"soffice", "-env:UserInstallation=file://" + (dir / "lo-profile").string(), "--headless",
                          "--convert-to", "pdf", "--outdir", (dir / "lo").string(), our_docx},
                         std::clamp(runs, 7, 9)});
    }

    bench::Ratios ratios;
    // A program that fails its warm-up ends the benchmark here with status 1, before any ratios
    // are printed.
    for (const auto& c : cases) {
        // Warm: each side once, unmeasured.
        if (!bench::run(c.ours).ok || !bench::run(c.peer).ok) {
            std::fprintf(stderr, "%s: a program failed\n", c.name.c_str());
            return 1;
        }
        std::vector<bench::Sample> os, ps;
        // The sides alternate so that a change in the machine's load falls on both.
        for (int i = 0; i < c.runs; ++i) {
            os.push_back(bench::run(c.ours));
            ps.push_back(bench::run(c.peer));
        }
        const auto o = bench::medians(os), p = bench::medians(ps);
        std::printf("%s, median of %d: ours %.3f s cpu %.3f s %.1f MB   %s %.3f s cpu %.3f s %.1f MB\n", c.name.c_str(),
                    c.runs, o.wall, o.cpu, o.peak_mb, c.peer_name, p.wall, p.cpu, p.peak_mb);
        // Each figure is the peer's value divided by ours: 2.0 s against 0.5 s prints 4.0x.
        // Anything below 1.0x means ours needed more.
        std::printf("  ours is %.1fx faster (wall), %.1fx less CPU, %.1fx less memory\n", p.wall / o.wall,
                    p.cpu / o.cpu, p.peak_mb / o.peak_mb);
        const std::string name = c.name + " vs " + c.peer_name;
        ratios.add(name, o.wall, p.wall, "wall");
        ratios.add(name, o.cpu, p.cpu, "cpu");
        ratios.add(name, o.peak_mb, p.peak_mb, "peak memory");
    }
    ratios.print();
    return 0;
}
