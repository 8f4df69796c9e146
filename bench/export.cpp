// A markdown report of 300 sections, 100 tables of 20 rows and a dozen pictures, exported by
// whole processes as a user meets them: `lodex-dev export docx` against pandoc's markdown to
// Word, and `lodex-dev export pdf` against LibreOffice converting our Word document to PDF.
// Every program runs once to warm up, then they alternate; medians of wall time, CPU time and
// peak memory for each side, ratios last.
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

std::string report() {
    std::string md = "# Annual report\n\n";
    for (int s = 1; s <= 300; ++s) {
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
            for (int r = 1; r <= 20; ++r)
                md +=
                    fmt::format("| Region {} | {},{:03} | {}.5 | {} | -{} |\n", r, r, s % 1000, r * 11, r * 12, r * 13);
            md += "\n";
        }
        if (s % 25 == 0) md += fmt::format("![Chart {}](images/chart-{}.png)\n\n", s / 25, s / 25);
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
    unsigned state = static_cast<unsigned>(seed) * 2654435761u;
    auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (int bar = 0; bar < 12; ++bar) {
        cairo_set_source_rgb(cr, 0.1 + 0.06 * bar, 0.3, 0.8 - 0.05 * bar);
        const double h = 50 + static_cast<double>(next() % 300);
        cairo_rectangle(cr, 20 + bar * 50, 380 - h, 40, h);
        cairo_fill(cr);
    }
    unsigned char* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    cairo_surface_flush(surface);
    for (int y = 0; y < 400; y += 2)
        for (int x = 0; x < 640; x += 3) px[y * stride + x * 4] = static_cast<unsigned char>(next());
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

bool exists_on_path(const char* program) {
    return bench::output({"sh", "-c", std::string("command -v ") + program}).ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path lodex_dev = bench::built("tools/dev/lodex-dev");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--lodex-dev")
            lodex_dev = argv[i + 1];
    }
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "images");
    const std::string md = report();
    test_support::write_file(dir / "report.md", md);
    std::size_t picture_bytes = 0;
    for (int i = 1; i <= 12; ++i) {
        const fs::path p = dir / "images" / fmt::format("chart-{}.png", i);
        if (!write_picture(p, i)) {
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
            return 1;
        }
        picture_bytes += fs::file_size(p);
    }
    std::printf("markdown: %zu bytes, 300 sections, 100 tables of 20 rows, 12 pictures of %zu bytes in all\n",
                md.size(), picture_bytes);

    const std::string in = (dir / "report.md").string();
    const std::string our_docx = (dir / "ours.docx").string(), our_pdf = (dir / "ours.pdf").string();
    struct Case {
        const char* name;
        const char* peer_name;
        std::vector<std::string> ours, peer;
    };
    std::vector<Case> cases;
    if (exists_on_path("pandoc"))
        cases.push_back({"markdown to docx",
                         "pandoc",
                         {lodex_dev.string(), "export", "docx", in, our_docx},
                         {"pandoc", "-f", "gfm", "-t", "docx", "--resource-path=" + dir.string(), "-o",
                          (dir / "pandoc.docx").string(), in}});
    else
        std::printf("pandoc: not on PATH, its case is left out\n");
    if (exists_on_path("soffice"))
        // LibreOffice converts the Word document our exporter made: the same content, laid out
        // by an office suite. Its own profile folder, so that no other instance is disturbed.
        cases.push_back({"markdown to pdf",
                         "LibreOffice docx to pdf",
                         {lodex_dev.string(), "export", "pdf", in, our_pdf},
                         {"soffice", "-env:UserInstallation=file://" + (dir / "lo-profile").string(), "--headless",
                          "--convert-to", "pdf", "--outdir", (dir / "lo").string(), our_docx}});
    else
        std::printf("soffice: not on PATH, its case is left out\n");

    // Our Word document exists before LibreOffice is asked to convert it.
    if (!bench::run({lodex_dev.string(), "export", "docx", in, our_docx}).ok) {
        std::fprintf(stderr, "lodex-dev export docx failed\n");
        return 1;
    }
    bench::Ratios ratios;
    for (const auto& c : cases) {
        // Warm: each side once, unmeasured.
        if (!bench::run(c.ours).ok || !bench::run(c.peer).ok) {
            std::fprintf(stderr, "%s: a program failed\n", c.name);
            return 1;
        }
        std::vector<bench::Sample> os, ps;
        for (int i = 0; i < runs; ++i) {
            os.push_back(bench::run(c.ours));
            ps.push_back(bench::run(c.peer));
        }
        const auto o = bench::medians(os), p = bench::medians(ps);
        std::printf("%s, median of %d: ours %.3f s cpu %.3f s %.1f MB   %s %.3f s cpu %.3f s %.1f MB\n", c.name, runs,
                    o.wall, o.cpu, o.peak_mb, c.peer_name, p.wall, p.cpu, p.peak_mb);
        std::printf("  ours is %.1fx faster (wall), %.1fx less CPU, %.1fx less memory\n", p.wall / o.wall,
                    p.cpu / o.cpu, p.peak_mb / o.peak_mb);
        const std::string name = std::string(c.name) + " vs " + c.peer_name;
        ratios.add(name, o.wall, p.wall, "wall");
        ratios.add(name, o.cpu, p.cpu, "cpu");
        ratios.add(name, o.peak_mb, p.peak_mb, "peak memory");
    }
    ratios.print();
    return 0;
}
