// A measured scene to an editable PowerPoint package: the writer draws the skeleton (master,
// layouts, notes), then every slide part is replaced by the scene's own shapes, pictures, text
// and tables, and the pictures' media parts and relationships are added.
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "doc_export/scene.hpp"
#include "office/package.hpp"
#include "pptx/parts.hpp"
#include "pptx/scene_xml.hpp"
#include "pptx/writer.hpp"

namespace doc_export {
namespace {

// Builds the package for a measured scene in a fixed order. The writer first makes blank slides
// carrying only the notes; write_slide then turns each slide's items into XML, which replaces the
// slide part, while a DeckState shared by all slides gathers the pictures, their total size and
// the formats seen. Picture relationships are added slide by slide; the content types and the
// media parts follow once all slides are done. A picture that can't be used is left out, but going
// over the size limit ends the export with an error.
constexpr std::size_t kMaxSlides = 200;
constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;
constexpr std::string_view kWidescreen = R"(<p:sldSz cx="12192000" cy="6858000"/>)";

// Gives -1 for anything outside the alphabet, '=' included; decode_strict relies on that to refuse
// padding in the wrong place.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard Base64: canonical padding only at the end and no stray bits in the last
// character, so that one image has exactly one encoding.
std::optional<std::string> decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Counts two at most: a third '=' stays in the body and fails the alphabet check.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    std::string_view body = text.substr(0, text.size() - pad);
    for (char c : body)
        if (b64_value(c) < 0) return std::nullopt;
    if (pad > 0) {
        // The body can't be empty here, as the length is a multiple of 4 and at most 2 characters
        // are padding. "QQ==" passes because Q is 16 and its low four bits are zero; "QR==" fails
        // because R is 17.
        const int last = b64_value(body.back());
        if ((pad == 1 && (last & 0x3) != 0) || (pad == 2 && (last & 0xF) != 0)) return std::nullopt;
    }
    return common::base64::decode(text);
}

// EMU for one scene unit: 12192000 over a width of 1280 gives 9525, and over 1920 gives 6350. A
// size that is NaN, infinite or not above 10 falls back to 9525, so there is no division by zero.
double emu_per_unit(double size, double emu) { return std::isfinite(size) && size > 10 ? emu / size : 9525; }

// The boxes are in scene units and are scaled like those of other slides. On a scene 1280 wide, 64
// + 1152 = 1216 leaves a right margin equal to the left one.
SceneSlide sources_slide(const std::vector<std::string>& sources) {
    auto run = [](std::string text, double size, bool bold, std::string color) {
        TextRun r;
        r.text = std::move(text);
        r.font = "Helvetica Neue";
        r.size = size;
        r.bold = bold;
        r.color = {std::move(color), 1};
        return r;
    };
    SceneText title{{64, 56, 1152, 64}, {}, "top"};
    title.paragraphs.push_back({"left", 1.15, 0, {run("Sources", 36, true, "111827")}});
    SceneText list{{64, 136, 1152, 520}, {}, "top"};
    for (const auto& line : sources)
        list.paragraphs.push_back({"left", 1.35, 10, {run("• " + line, 16, false, "4B5563")}});
    SceneSlide s;
    s.items = {std::move(title), std::move(list)};
    return s;
}

struct Media {
    std::string name;
    Bytes bytes;
};

// One instance serves the whole deck: the size limit counts all slides together, and the length of
// `media` numbers the files, so names never repeat.
struct DeckState {
    double sx, sy;
    std::vector<Media> media;
    std::uint64_t image_total = 0;
    bool png = false, jpeg = false;
};

// The slide's item XML and its picture relationships, or the size-limit error.
Result<std::pair<std::string, std::string>> write_slide(const SceneSlide& slide, DeckState& d) {
    std::uint32_t id = 2;
    std::string items, rels;
    int rel_count = 0;
    for (const auto& item : slide.items) {
        std::optional<std::string> xml;
        if (const auto* img = std::get_if<SceneImage>(&item)) {
            // Written as "not greater than zero" so that a NaN size is skipped as well.
            if (!(img->box.w > 0) || !(img->box.h > 0) || img->data.empty()) continue;
            const auto ext = common::text::ascii_lower(img->ext);
            const bool jpeg = ext == "jpeg" || ext == "jpg";
            auto bytes = decode_strict(img->data);
            if (!bytes || bytes->empty()) continue;
            d.image_total += bytes->size();
            // Exactly 64 MiB, 67108864 decoded bytes, still passes. A picture used twice counts
            // twice.
            if (d.image_total > kMaxImageBytes) return std::unexpected("exported images exceed the 64 MB size limit");
            (jpeg ? d.jpeg : d.png) = true;
            const auto file = fmt::format("scene_{}.{}", d.media.size() + 1, jpeg ? "jpg" : "png");
            d.media.push_back({"ppt/media/" + file, std::move(*bytes)});
            // Relationship ids only need to be unique within one slide, unlike file names. If
            // slide 1 has two pictures, the first on slide 2 is scene_3 with rIdSceneImg1.
            const auto rid = fmt::format("rIdSceneImg{}", ++rel_count);
            rels += fmt::format(R"(<Relationship Id="{}" Type="{}" Target="../media/{}"/>)", rid, ns::kImageRel, file);
            xml = picture_xml(*img, d.sx, d.sy, id, rid);
        } else if (const auto* s = std::get_if<SceneShape>(&item)) {
            xml = shape_xml(*s, d.sx, d.sy, id);
        } else if (const auto* t = std::get_if<SceneText>(&item)) {
            xml = text_xml(*t, d.sx, d.sy, id);
        } else {
            xml = table_xml(std::get<SceneTable>(item), d.sx, d.sy, id);
        }
        // The id isn't used up by an item without XML, so ids run 2, 3, 4 without gaps.
        if (!xml) continue;
        items += *xml;
        ++id;
    }
    return std::pair{std::move(items), std::move(rels)};
}

}  // namespace

// Replaces the whole size element, along with any other attributes it had. Without a self-closed
// one the text comes back unchanged.
std::string set_widescreen_size(std::string_view presentation) {
    std::string text(presentation);
    auto start = text.find("<p:sldSz");
    if (start == std::string::npos) return text;
    auto end = text.find("/>", start);
    if (end == std::string::npos) return text;
    text.replace(start, end + 2 - start, kWidescreen);
    return text;
}

Result<Bytes> pptx_from_scene(const SlideScene& scene, const std::vector<std::string>& sources) {
    if (scene.slides.empty()) return std::unexpected("the deck has no slides");
    // The sources slide isn't counted, so a full deck can reach 201 slides.
    if (scene.slides.size() > kMaxSlides) return std::unexpected("too many slides (max 200)");

    DeckState deck{emu_per_unit(scene.width, 12192000), emu_per_unit(scene.height, 6858000), {}, 0, false, false};
    std::optional<SceneSlide> extra;
    if (!sources.empty()) extra = sources_slide(sources);
    const std::size_t count = scene.slides.size() + (extra ? 1 : 0);
    // The index after the scene's last slide means the sources slide; valid only below `count`, as
    // `extra` may be empty.
    auto slide_at = [&](std::size_t i) -> const SceneSlide& {
        return i < scene.slides.size() ? scene.slides[i] : *extra;
    };

    std::vector<pptx_writer::SlideContent> contents(count);
    for (std::size_t i = 0; i < count; ++i) {
        contents[i].layout = pptx_writer::Layout::Blank;
        const auto& notes = slide_at(i).notes;
        // Joined with line breaks between them: "a" and "b" become "a\nb", with none at the end.
        for (std::size_t n = 0; n < notes.size(); ++n) contents[i].notes += (n ? "\n" : "") + notes[n];
    }
    std::string title(common::text::trim_white(scene.title));
    if (title.empty()) title = "Presentation";

    // The writer's parts are edited before the one packing; unpacking its archive again would
    // give the same list.
    auto entries = pptx_writer::build_parts(title, contents);
    if (!entries) return std::unexpected(entries.error());

    // Needs the same title that went to build_parts, because it searches for it literally.
    parts::escape_core_title(*entries, title);
    if (auto* pres = parts::find(*entries, "ppt/presentation.xml"))
        pres->bytes = set_widescreen_size(common::utf8::lossy(pres->bytes));

    for (std::size_t i = 0; i < count; ++i) {
        const auto& slide = slide_at(i);
        auto written = write_slide(slide, deck);
        if (!written) return std::unexpected(written.error());
        if (auto* part = parts::find(*entries, fmt::format("ppt/slides/slide{}.xml", i + 1)))
            part->bytes = slide_part_xml(slide.background, written->first);
        // Without pictures the writer's relationships stay as they are; with them, the new ones go
        // in beside the existing ones.
        if (written->second.empty()) continue;
        if (auto* rels = parts::find(*entries, fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1))) {
            auto text = common::utf8::lossy(rels->bytes);
            if (parts::replace_first(text, "</Relationships>", written->second + "</Relationships>"))
                rels->bytes = std::move(text);
        }
    }

    // Each media extension needs a Default content type, and a second one for the same extension
    // would make the package invalid, hence the search first.
    if (deck.png || deck.jpeg) {
        if (auto* types = parts::find(*entries, "[Content_Types].xml")) {
            auto text = common::utf8::lossy(types->bytes);
            if (deck.png && text.find(R"(Extension="png")") == std::string::npos)
                parts::insert_before(text, "<Default ", R"(<Default Extension="png" ContentType="image/png"/>)");
            if (deck.jpeg && text.find(R"(Extension="jpg")") == std::string::npos)
                parts::insert_before(text, "<Default ", R"(<Default Extension="jpg" ContentType="image/jpeg"/>)");
            types->bytes = std::move(text);
        }
    }
    // Appended last because push_back may move the entries, and pointers from parts::find would
    // not survive that.
    for (auto& m : deck.media) entries->push_back({std::move(m.name), std::move(m.bytes)});
    return rezip(*entries);
}

}  // namespace doc_export
