/*
 * Checks how a source and a query result turn into JSON, how a source is read back, and which
 * texts the errors carry. The JSON is compared as compact text, so the order of the keys counts as
 * well as their values. Sources are parsed with the order-keeping parser and compared as whole
 * objects, which makes the first test a round trip.
 */
#include "vault_mcp/query.hpp"

#include <gtest/gtest.h>

using namespace vault_mcp;

TEST(Query, SourceJsonForms) {
    struct Case {
        Source source;
        const char* json;
    };
    // Unset members are left out: no sheet gives no `sheet` key and false gives no `cells` key,
    // while an empty hash is still written as "".
    const Case cases[] = {
        {{"kpis", "sources/kpis.csv", "ab12", std::nullopt, false},
         R"({"table":"kpis","path":"sources/kpis.csv","hash":"ab12"})"},
        {{"book_q3_cells", "sources/book.xlsx", "", "Q3 2026", true},
         R"({"table":"book_q3_cells","path":"sources/book.xlsx","hash":"","sheet":"Q3 2026","cells":true})"},
        {{"book_q3", "sources/book.xlsx", "ff", "Q3", false},
         R"({"table":"book_q3","path":"sources/book.xlsx","hash":"ff","sheet":"Q3"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::dump_compact(to_json(c.source)), c.json);
        auto back = source_from_json(*common::parse_ordered(c.json));
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.source);
    }
}

TEST(Query, SourceReadingNamesTheMissingField) {
    struct Case {
        const char* json;
        const char* field;
    };
    // A value of the wrong type is reported like an absent one: the number 3 as the hash names
    // `hash`.
    const Case cases[] = {
        {R"({"table":"t","path":"p"})", "`hash`"},
        {R"({"table":"t","hash":"h"})", "`path`"},
        {R"({"table":"t","path":"p","hash":3})", "`hash`"},
    };
    for (const auto& c : cases) {
        auto r = source_from_json(*common::parse_ordered(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().find(c.field), std::string::npos) << r.error();
    }
    // Unknown keys are ignored, and the optional members fall back to unset and false.
    auto extra = source_from_json(*common::parse_ordered(R"({"table":"t","path":"p","hash":"h","x":1})"));
    ASSERT_TRUE(extra);
    EXPECT_FALSE(extra->sheet);
    EXPECT_FALSE(extra->cells);
}

TEST(Query, ResultKeyOrderAndErrorTexts) {
    QueryResult r{{"a", "b"}, {{1, "x"}}, 1, false, {{"t", "p.csv", "h", std::nullopt, false}}};
    EXPECT_EQ(common::dump_compact(to_json(r)),
              R"({"columns":["a","b"],"rows":[[1,"x"]],"row_count":1,"truncated":false,)"
              R"("sources":[{"table":"t","path":"p.csv","hash":"h"}]})");
    EXPECT_EQ(QueryError::file(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
              "io: No such file or directory");
    EXPECT_EQ(QueryError::database("Parser Error: x").message(), "Parser Error: x");
    EXPECT_EQ(common::dump_compact(unreadable_workbook("too big", "a/b.xlsx")),
              R"({"error":"too big","path":"a/b.xlsx"})");
}
