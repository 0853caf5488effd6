// The line editor against the key table, fed as the table cuts the bytes and one byte at a time,
// plus its bounds: long pastes stay linear, the history and the line stay bounded.
#include "editor_run.h"
#include "speed_bound.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using key_table::key_case;

class key_table_test : public ::testing::TestWithParam<key_case> {};

TEST_P(key_table_test, yields_the_lines_bash_sees) {
    const key_case& row = GetParam();
    const editor_outcome out = run_editor(row.chunks);
    EXPECT_EQ(printable(out.lines), printable(row.lines));
    EXPECT_EQ(printable(out.final_line), printable(row.final_line));
}

// Any cut of the byte stream gives the same lines (an ESC that ends a search is a plain ESC only
// when no sequence follows it, so the table's rows hold at every cut).
TEST_P(key_table_test, same_lines_one_byte_at_a_time) {
    const key_case& row = GetParam();
    std::vector<std::string> bytes;
    for (const auto& chunk : row.chunks)
        for (const char c : chunk)
            bytes.emplace_back(1, c);
    const editor_outcome out = run_editor(bytes);
    EXPECT_EQ(printable(out.lines), printable(row.lines));
    EXPECT_EQ(printable(out.final_line), printable(row.final_line));
}

INSTANTIATE_TEST_SUITE_P(rows, key_table_test, ::testing::ValuesIn(key_table::cases()),
                         [](const auto& info) { return info.param.name; });

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double megabyte_bound_s = speed_bound::at_most(0.5);

TEST(line_editor_bounds, megabyte_paste_in_4k_chunks_is_fast) {
    qmt_readline::history h;
    qmt_readline::line_editor editor(h);
    const std::string block(4096, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(editor.feed("echo \x1b[200~").empty());
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(editor.feed(block).empty());
    const auto lines = editor.feed("\x1b[201~\r");
    EXPECT_LT(seconds_since(start), megabyte_bound_s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 5u + 256 * 4096);
}

// Typed text (no brackets) inserted in the middle of a long line: one insertion per run.
TEST(line_editor_bounds, megabyte_typed_into_a_long_line_is_fast) {
    qmt_readline::history h;
    qmt_readline::line_editor editor(h);
    const std::string block(4096, 'y');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 256; ++i)
        editor.feed(block);
    editor.feed("\x01\x06\x06");
    for (int i = 0; i < 256; ++i)
        editor.feed(block);
    editor.feed("\x1b"
                "b\x1b"
                "f\x05");
    const auto lines = editor.feed("\r");
    EXPECT_LT(seconds_since(start), megabyte_bound_s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 512u * 4096);
}

// Keys typed into a ^R search that finds nothing in a full history (16 MB), and ^R again: each
// would be a pass over every entry; once the search failed, the same or a longer text is tried
// only where it stands. A
// match typed afterwards, in the newest and in the oldest entry, is still found.
TEST(line_editor_bounds, failing_search_over_a_full_history_is_fast) {
    qmt_readline::history h;
    for (size_t i = 0; i < qmt_readline::max_history_entries; ++i)
        h.add(std::string(qmt_readline::max_history_bytes / qmt_readline::max_history_entries - 64,
                          static_cast<char>('a' + i % 26)) +
              (i == 0 ? " oldest" : ""));
    qmt_readline::line_editor editor(h);
    const auto start = std::chrono::steady_clock::now();
    editor.feed("\x12" + std::string(4096, '#') + std::string(1000, '\x12'));
    EXPECT_LT(seconds_since(start),
              speed_bound::at_most(2.0)); // some 200 s when every key passes over all of it
    editor.feed("\x07\x12oldest");
    EXPECT_EQ(editor.line(), h.at(0));
    editor.feed("\x07\x12" + std::string(3, static_cast<char>('a' + 999 % 26)));
    EXPECT_EQ(editor.line(), h.at(h.size() - 1));
}

TEST(line_editor_bounds, line_stops_growing_at_its_bound) {
    qmt_readline::history h;
    qmt_readline::line_editor editor(h);
    const std::string block(1 << 20, 'z');
    for (size_t i = 0; i < qmt_readline::max_line_bytes / block.size() + 2; ++i)
        editor.feed(block);
    EXPECT_EQ(editor.line().size(), qmt_readline::max_line_bytes);
    editor.feed("\x15");
    EXPECT_EQ(editor.line(), "");
    EXPECT_EQ(editor.feed("\x19\r").at(0).size(), qmt_readline::max_line_bytes);
}

TEST(line_editor_bounds, history_keeps_the_newest_entries) {
    qmt_readline::history h;
    for (int i = 0; i < 1500; ++i)
        h.add("cmd " + std::to_string(i));
    ASSERT_EQ(h.size(), qmt_readline::max_history_entries);
    EXPECT_EQ(h.at(0), "cmd 500");
    qmt_readline::line_editor editor(h);
    EXPECT_EQ(editor.feed("\x1b<\r").at(0), "cmd 500");
    EXPECT_EQ(editor.feed("\x1b[A\r").at(0), "cmd 1499");
}

TEST(line_editor_bounds, history_bytes_are_bounded) {
    qmt_readline::history h;
    const std::string big(1 << 20, 'q');
    for (int i = 0; i < 40; ++i)
        h.add(big);
    EXPECT_LE(h.size() * big.size(), qmt_readline::max_history_bytes);
    EXPECT_GE(h.size(), 1u);
}

// A recalled entry whose older neighbours go while it is shown stays the entry it was.
TEST(line_editor_history, positions_hold_while_old_entries_go) {
    qmt_readline::history h(3);
    h.add("one");
    h.add("two");
    h.add("three");
    qmt_readline::line_editor editor(h);
    EXPECT_TRUE(editor.feed("\x10\x10").empty());
    EXPECT_EQ(editor.line(), "two");
    h.add("four"); // "one" goes
    EXPECT_TRUE(editor.feed("\x0e").empty());
    EXPECT_EQ(editor.line(), "three");
    EXPECT_EQ(editor.feed("\x10\x10\x10\r").at(0), "two");
}

TEST(line_editor_history, end_of_input_yields_no_line_and_starts_afresh) {
    qmt_readline::history h;
    h.add("ls");
    qmt_readline::line_editor editor(h);
    EXPECT_TRUE(editor.feed("\x10\x15\x04").empty());
    EXPECT_EQ(editor.line(), "");
    EXPECT_EQ(editor.feed("\x0e\r").at(0), ""); // the history position was reset too
}

} // namespace
