// xls (BIFF) through FreeXL.
#include <freexl.h>

#include <fmt/format.h>

#include <mutex>

#include "reader.hpp"

namespace vault_mcp::sheets {

namespace {

std::string freexl_error(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND: return "the file can't be opened";
        case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE: return "not an Excel 97-2003 workbook";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no workbook";
        case FREEXL_CRAFTED_FILE: return "the file is severely damaged";
        default: return fmt::format("the xls reader stopped with error {}", code);
    }
}

class XlsReader : public Reader {
public:
    ~XlsReader() override {
        if (handle_) freexl_close(handle_);
    }

    std::expected<void, std::string> load(const std::filesystem::path& path) {
        int rc = freexl_open(path.c_str(), &handle_);
        if (rc != FREEXL_OK) {
            if (handle_) freexl_close(handle_);
            handle_ = nullptr;
            return std::unexpected(freexl_error(rc));
        }
        unsigned int info = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
            return std::unexpected(std::string("the workbook is password-protected"));
        unsigned int count = 0;
        if ((rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count)) != FREEXL_OK)
            return std::unexpected(freexl_error(rc));
        for (unsigned short i = 0; i < count && i < 65535; ++i) {
            const char* name = nullptr;
            if ((rc = freexl_get_worksheet_name(handle_, i, &name)) != FREEXL_OK) return std::unexpected(freexl_error(rc));
            sheets_.push_back({name ? name : "", SheetType::Worksheet});
        }
        return {};
    }

    const std::vector<SheetInfo>& sheets() const override { return sheets_; }

    std::expected<Range, std::string> range(std::string_view sheet) const override {
        std::size_t index = 0;
        while (index < sheets_.size() && sheets_[index].name != sheet) ++index;
        if (index == sheets_.size()) return std::unexpected("no sheet named " + std::string(sheet));
        // The handle has one active sheet: reading is serialised.
        std::lock_guard lock(mu_);
        int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
        if (rc != FREEXL_OK) return std::unexpected(freexl_error(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        if ((rc = freexl_worksheet_dimensions(handle_, &rows, &cols)) != FREEXL_OK)
            return std::unexpected(freexl_error(rc));
        RangeBuilder out;
        for (unsigned int r = 0; r < rows && r < kMaxRows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle_, r, c, &v) != FREEXL_OK) continue;
                Cell cell;
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        cell.type = CellType::Integer;
                        cell.integer = v.value.int_value;
                        break;
                    case FREEXL_CELL_DOUBLE:
                        cell.type = CellType::Float;
                        cell.number = v.value.double_value;
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        cell.type = CellType::Text;
                        cell.text = v.value.text_value ? v.value.text_value : "";
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                        cell.type = CellType::IsoDateTime;
                        cell.text = v.value.text_value ? v.value.text_value : "";
                        break;
                    case FREEXL_CELL_TIME: {
                        // A time of day alone, read as the spreadsheet's serial fraction of a day.
                        unsigned h = 0, m = 0, s = 0;
                        if (v.value.text_value && std::sscanf(v.value.text_value, "%u:%u:%u", &h, &m, &s) == 3) {
                            cell.type = CellType::DateTime;
                            cell.number = (h * 3600.0 + m * 60.0 + s) / 86400.0;
                        }
                        break;
                    }
                    default: break;
                }
                if (!out.add_owned(r, c, cell)) return std::unexpected(out.too_many());
            }
        }
        return out.finish();
    }

private:
    const void* handle_ = nullptr;
    std::vector<SheetInfo> sheets_;
    mutable std::mutex mu_;
};

}  // namespace

std::expected<std::unique_ptr<Reader>, std::string> open_xls(const std::filesystem::path& path) {
    auto reader = std::make_unique<XlsReader>();
    if (auto r = reader->load(path); !r) return std::unexpected(r.error());
    return reader;
}

}  // namespace vault_mcp::sheets
