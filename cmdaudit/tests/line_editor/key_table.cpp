#include "key_table.h"

namespace key_table {

const std::vector<std::string>& start_history() {
    static const std::vector<std::string> h = {"cd /var/log", "ls -la", "echo hello world",
                                               "grep -r foo /etc", "echo hello again"};
    return h;
}

namespace {

const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
const std::string paste_begin = "\x1b[200~", paste_end = "\x1b[201~";

std::vector<key_case> make_cases() {
    return {
        // plain text and line ends
        {"plain_cr", {"ls -l\r"}, {"ls -l"}, "", ""},
        {"plain_lf", {"pwd\n"}, {"pwd"}, "", ""},
        {"empty_enter", {"\r"}, {""}, "", ""},
        {"two_lines_one_chunk", {"ls\rpwd\r"}, {"ls", "pwd"}, "", ""},
        {"partial_line_kept", {"ls", " -l"}, {}, "ls -l", ""},
        {"text_after_enter_kept", {"ls\rpw"}, {"ls"}, "pw", ""},
        // deleting
        {"backspace_del", {"lss\x7f -l\r"}, {"ls -l"}, "", ""},
        {"backspace_ctrl_h", {"lss\x08\r"}, {"ls"}, "", ""},
        {"backspace_at_start",
         {"\x7f\x7f"
          "ab\r"},
         {"ab"},
         "",
         ""},
        {"delete_csi", {"xls\x01\x1b[3~\r"}, {"ls"}, "", ""},
        {"delete_ctrl_d", {"xls\x01\x04\r"}, {"ls"}, "", ""},
        {"ctrl_d_at_end", {"ls\x04\r"}, {"ls"}, "", ""},
        {"ctrl_d_empty_is_end_of_input", {"\x04", "ls\r"}, {"ls"}, "", ""},
        {"ctrl_d_emptying_then_ctrl_d_ends_input",
         {"\x10\x01" + std::string(17, '\x04'), "\x10\r"},
         {"echo hello again"},
         "",
         ""},
        {"delete_csi_empty_no_end", {"\x1b[3~ls\r"}, {"ls"}, "", ""},
        // moving to the ends
        {"home_end_ctrl",
         {"s -l\x01l\x05"
          "a\r"},
         {"ls -la"},
         "",
         ""},
        {"home_end_csi",
         {"s -l\x1b[Hl\x1b[F"
          "a\r"},
         {"ls -la"},
         "",
         ""},
        {"home_end_ss3",
         {"s -l\x1bOHl\x1bOF"
          "a\r"},
         {"ls -la"},
         "",
         ""},
        {"home_end_1_4",
         {"s -l\x1b[1~l\x1b[4~"
          "a\r"},
         {"ls -la"},
         "",
         ""},
        {"home_end_7_8",
         {"s -l\x1b[7~l\x1b[8~"
          "a\r"},
         {"ls -la"},
         "",
         ""},
        // characters
        {"char_moves_ctrl",
         {"ac\x02"
          "b\x06"
          "d\r"},
         {"abcd"},
         "",
         ""},
        {"char_moves_csi", {"ac" + left + "b" + right + "d\r"}, {"abcd"}, "", ""},
        {"char_moves_ss3",
         {"ac\x1bOD"
          "b\x1bOC"
          "d\r"},
         {"abcd"},
         "",
         ""},
        {"moves_stop_at_ends", {"ab\x02\x02\x02X\x06\x06\x06Y\r"}, {"XabY"}, "", ""},
        // words
        {"word_back_meta",
         {"echo one two\x1b"
          "b\x1b"
          "bX\r"},
         {"echo Xone two"},
         "",
         ""},
        {"word_forward_meta",
         {"echo one two\x01\x1b"
          "fY\r"},
         {"echoY one two"},
         "",
         ""},
        {"word_ctrl_arrows",
         {"echo one two\x1b[1;5D\x1b[1;5DX\x1b[1;5CY\r"},
         {"echo XoneY two"},
         "",
         ""},
        {"word_esc_esc_arrows",
         {"echo one two\x1b\x1b[D\x1b\x1b[DX\x1b\x1b[CY\r"},
         {"echo XoneY two"},
         "",
         ""},
        {"word_csi_5", {"echo one two\x1b[5D\x1b[5DX\x1b[5CY\r"}, {"echo XoneY two"}, "", ""},
        {"word_punctuation",
         {"a--b..c\x1b"
          "b\x1b"
          "bX\r"},
         {"a--Xb..c"},
         "",
         ""},
        // killing and yanking
        {"kill_line",
         {"echo one two\x1b"
          "b\x0bthree\r"},
         {"echo one three"},
         "",
         ""},
        {"unix_line_discard", {"echo one\x15ls\r"}, {"ls"}, "", ""},
        {"unix_line_discard_middle",
         {"abc def\x1b"
          "b\x15\r"},
         {"def"},
         "",
         ""},
        {"unix_word_rubout", {"echo one two  \x17\r"}, {"echo one "}, "", ""},
        {"kill_word",
         {"echo one two\x01\x1b"
          "d\r"},
         {" one two"},
         "",
         ""},
        {"backward_kill_word", {"echo one-two\x1b\x7f\r"}, {"echo one-"}, "", ""},
        {"kill_word_csi", {"echo one two\x01\x1b[3;5~\r"}, {" one two"}, "", ""},
        {"yank", {"echo one two\x17X\x19\r"}, {"echo one Xtwo"}, "", ""},
        {"kills_prepend", {"a b c\x17\x17X\x19\r"}, {"a Xb c"}, "", ""},
        {"kills_append",
         {"one two three\x01\x1b"
          "d\x1b"
          "d\x19\r"},
         {"one two three"},
         "",
         ""},
        {"kill_then_move_new_slot", {"one two\x17\x01\x0b\x19\x1by\r"}, {"two"}, "", ""},
        {"yank_after_discard", {"abc\x15x\x19\r"}, {"xabc"}, "", ""},
        {"kill_ring_across_lines", {"abc\x15\r", "\x19\r"}, {"", "abc"}, "", ""},
        {"transpose_end", {"sl\x14\r"}, {"ls"}, "", ""},
        {"transpose_middle", {"abc\x02\x14\r"}, {"acb"}, "", ""},
        {"transpose_start", {"ab\x01\x14\r"}, {"ab"}, "", ""},
        {"transpose_words", {"echo one two\x1bt\r"}, {"echo two one"}, "", ""},
        {"case_words",
         {"echo one two THREE\x1b"
          "b\x1b"
          "b\x1b"
          "b\x1bu\x1b"
          "c\x1bl\r"},
         {"echo ONE Two three"},
         "",
         ""},
        {"delete_blanks", {"a    b\x02\x02\x1b\\\r"}, {"ab"}, "", ""},
        {"insert_comment", {"ls\x1b#"}, {"#ls"}, "", ""},
        {"char_search",
         {"echo one\x01\x1do"
          "X\r"},
         {"echXo one"},
         "",
         ""},
        {"backward_kill_line",
         {"abc def\x18\x7f"
          "x\r"},
         {"x"},
         "",
         ""},
        // history
        {"up_enter", {up + "\r"}, {"echo hello again"}, "", ""},
        {"up_up_enter", {up + up + "\r"}, {"grep -r foo /etc"}, "", ""},
        {"up_ss3_and_ctrl_p", {"\x1bOA\x10\r"}, {"grep -r foo /etc"}, "", ""},
        {"up_past_oldest", {"\x10\x10\x10\x10\x10\x10\x10\r"}, {"cd /var/log"}, "", ""},
        {"up_down_back_to_new_line", {"new" + up + up + down + "\x1bOB\x0e\r"}, {"new"}, "", ""},
        {"down_on_new_line", {"new\x0e\r"}, {"new"}, "", ""},
        {"recalled_then_edited",
         {up + "\x08\x08\x08\x08\x08"
               "everyone\r"},
         {"echo hello everyone"},
         "",
         ""},
        {"accepted_edit_reverts_entry",
         {"\x10x\r", "\x10\x10\r"},
         {"echo hello againx", "echo hello again"},
         "",
         ""},
        {"left_edit_stays",
         {"\x10x\x10\r", "\x10\x10\r"},
         {"grep -r foo /etc", "echo hello againx"},
         "",
         ""},
        {"new_line_saved_while_away", {"par" + up + "x" + down + "t\r"}, {"part"}, "", ""},
        {"history_ends", {"new\x1b<\r", "new\x1b<\x1b>\r"}, {"cd /var/log", "new"}, "", ""},
        {"history_added_lines", {"make\r", up + up + "\r"}, {"make", "echo hello again"}, "", ""},
        // incremental search
        {"isearch_accept", {"\x12hello\r"}, {"echo hello again"}, "", ""},
        {"isearch_again", {"\x12hello\x12\r"}, {"echo hello world"}, "", ""},
        {"isearch_again_past_all", {"\x12hello\x12\x12\x12\r"}, {"echo hello world"}, "", ""},
        {"isearch_narrows",
         {"\x12"
          "e\x12"
          "cho hello w\r"},
         {"echo hello world"},
         "",
         ""},
        {"isearch_abort", {"abc\x12grep\x07\r"}, {"abc"}, "", ""},
        {"isearch_escape_edits", {"\x12grep\x1b", "x\r"}, {"xgrep -r foo /etc"}, "", ""},
        {"isearch_lf_edits",
         {"\x12"
          "foo\n",
          "X\r"},
         {"grep -r Xfoo /etc"},
         "",
         ""},
        {"isearch_ctrl_e_edits",
         {"\x12"
          "foo\x05X\r"},
         {"grep -r foo /etcX"},
         "",
         ""},
        {"isearch_arrow_edits",
         {"\x12"
          "foo" +
          right + "X\r"},
         {"grep -r fXoo /etc"},
         "",
         ""},
        {"isearch_backspace",
         {"\x12"
          "echo hello w\x7f\x7f\r"},
         {"echo hello world"},
         "",
         ""},
        {"isearch_backspace_to_empty", {"ab\x12l\x7f\x07\r"}, {"ab"}, "", ""},
        {"isearch_not_found", {"\x12zzz\r"}, {""}, "", ""},
        {"isearch_last_string",
         {"\x12grep\r", "\x12\x12\r"},
         {"grep -r foo /etc", "grep -r foo /etc"},
         "",
         ""},
        {"isearch_ctrl_w",
         {"\x12"
          "ec\x17\x12\r"},
         {"echo hello world"},
         "",
         ""},
        {"isearch_ctrl_y", {"\x12hello a\x19\r"}, {"echo hello again"}, "", ""},
        {"isearch_in_current_line",
         {"abcabc\x12"
          "b\x12\x1b",
          "X\r"},
         {"aXbcabc"},
         "",
         ""},
        {"isearch_miss_keeps_line",
         {"abcabc\x12"
          "bX\r"},
         {"abcabc"},
         "",
         ""},
        {"isearch_recalled_edit", {"\x10x\x12hello w\r"}, {"echo hello world"}, "", ""},
        // quoted insert and pastes
        {"quoted_cr", {"echo a\x16\rb\r"}, {"echo a\rb"}, "", ""},
        {"quoted_lf", {"echo a\x16\nb\r"}, {"echo a\nb"}, "", ""},
        {"quoted_escape", {"a\x16\x1b[Db\r"}, {"a\x1b[Db"}, "", ""},
        {"insert_key_quotes",
         {"a\x1b[2~\x7f"
          "b\r"},
         {"a\x7f"
          "b"},
         "",
         ""},
        {"paste_lines",
         {"echo " + paste_begin + "ls\r\npwd\nrm x" + paste_end + "\r"},
         {"echo ls\n\npwd\nrm x"},
         "",
         ""},
        {"paste_keys_are_text",
         {paste_begin +
          "a\x7f\x01\x15"
          "b" +
          paste_end + "\r"},
         {"a\x7f\x01\x15"
          "b"},
         "",
         ""},
        {"paste_split_markers", {"\x1b[20", "0~abc\x1b[2", "01~\r"}, {"abc"}, "", ""},
        {"paste_false_end", {paste_begin + "a\x1b[20x" + paste_end + "\r"}, {"a\x1b[20x"}, "", ""},
        {"paste_in_middle", {"ac\x02" + paste_begin + "b" + paste_end + "\r"}, {"abc"}, "", ""},
        // escape sequences split across chunks
        {"split_sequences", {"ls -l\x1b", "[D\x1b", "[", "Dx\r"}, {"ls x-l"}, "", ""},
        {"split_meta", {"echo one\x1b", "bX\r"}, {"echo Xone"}, "", ""},
        // UTF-8
        {"utf8_insert",
         {"echo h\xc3\xa9llo \xe4\xb8\xad\r"},
         {"echo h\xc3\xa9llo \xe4\xb8\xad"},
         "",
         ""},
        {"utf8_moves",
         {"a\xc3\xa9\x02X\x02\x02Y\r"},
         {"Ya"
          "X\xc3\xa9"},
         "",
         ""},
        {"utf8_backspace", {"a\xe4\xb8\xad\x7f\r"}, {"a"}, "", ""},
        {"utf8_delete", {"\xc3\xa9z\x01\x04\r"}, {"z"}, "", ""},
        {"utf8_transpose",
         {"\xc3\xa9"
          "a\x14\r"},
         {"a\xc3\xa9"},
         "",
         ""},
        {"utf8_split_bytes", {"a\xc3", "\xa9\x02X\r"}, {"aX\xc3\xa9"}, "", ""},
        // Undo takes back a typed character whole, however its bytes were cut; a byte that
        // completes nothing joins the typed text before it, and so does a surrogate's.
        {"utf8_undo_split_char", {"ab\xe4\xb8", "\xad\x1f\r"}, {"ab"}, "", ""},
        {"utf8_undo_surplus_continuation", {"a\xe4\xb8", "\xad\xac\x1f\r"}, {"a"}, "", ""},
        {"utf8_undo_surrogate_bytes", {"\xed\xed", "\xb8\xad\xed\x1f\r"}, {""}, "", ""},
        {"utf8_words",
         {"echo h\xc3\xa9llo w\xc3\xb6rld\x1b"
          "b\x1b"
          "bX\r"},
         {"echo Xh\xc3\xa9llo w\xc3\xb6rld"},
         "",
         ""},
        // keys that change nothing
        {"redraw", {"l\x0cs\r"}, {"ls"}, "", ""},
        {"abort_key", {"l\x07s\r"}, {"ls"}, "", ""},
        {"set_mark", {"l" + std::string(1, '\0') + "s\r"}, {"ls"}, "", ""},
        {"meta_unbound", {"ab\x1bxc\r"}, {"abc"}, "", ""},
        {"meta_capital",
         {"ab cd\x1b"
          "BX\r"},
         {"ab Xcd"},
         "",
         ""},
        {"esc_esc_key",
         {"ab\x1b\x1b"
          "x\r"},
         {"abx"},
         "",
         ""},
        {"alt_arrows", {"echo one two\x1b[1;3DX\x1b[1;3CY\r"}, {"echo one XtwoY"}, "", ""},
        {"broken_sequence", {"ab\x1b[1\x01X\r"}, {"abX"}, "", ""},
        {"page_up_ignored", {"ab\x1b[5~c\r"}, {"abc"}, "", ""},
        {"exchange_mark_ignored", {"abc\x01\x18\x18X\r"}, {"Xabc"}, "", ""},
        {"char_search_utf8",
         {"a\xc3\xa9"
          "b\x01\x1d\xc3\xa9X\r"},
         {"aX\xc3\xa9"
          "b"},
         "",
         ""},
        {"yank_last_arg", {"ls \x1b.\r"}, {"ls again"}, "", ""},
        {"yank_last_arg_again", {"cat \x1b.\x1b.\r"}, {"cat /etc"}, "", ""},
        {"yank_last_arg_underscore", {"cat \x1b_\r"}, {"cat again"}, "", ""},
        {"yank_first_arg",
         {"ls a 'b c'\r", "x \x1b\x19"
                          "\r"},
         {"ls a 'b c'", "x a"},
         "",
         ""},
        {"yank_last_arg_quoted", {"ls a 'b c'\r", "x \x1b.\r"}, {"ls a 'b c'", "x 'b c'"}, "", ""},
        {"operate_and_get_next", {"\x10\x10\x0f"}, {"grep -r foo /etc"}, "echo hello again", ""},
        {"isearch_utf8",
         {"echo h\xc3\xa9llo\r", "ls\r", "\x12\xc3\xa9l\r"},
         {"echo h\xc3\xa9llo", "ls", "echo h\xc3\xa9llo"},
         "",
         ""},
        {"isearch_tab_ends", {"\x12grep\tX\r"}, {"Xgrep -r foo /etc"}, "", ""},
        {"isearch_ctrl_x_ends", {"\x12grep\x18\x18X\r"}, {"Xgrep -r foo /etc"}, "", ""},
        {"isearch_paste_extends",
         {"\x12grep\x1b[200~ -r\x1b[201~\x12\r"},
         {"grep -r foo /etc"},
         "",
         ""},
        {"isearch_paste_misses", {"\x12grep\x1b[200~zz\x1b[201~\r"}, {"grep -r foo /etc"}, "", ""},
        {"paste_stops_at_nul",
         {"\x1b[200~ab" + std::string(1, '\0') + "cd\x1b[201~\r"},
         {"ab"},
         "",
         ""},
        // undo
        {"undo_kill",
         {"ab cd\x17\x1f"
          "\r"},
         {"ab cd"},
         "",
         ""},
        {"undo_typing_by_twenty",
         {"abcdefghijklmnopqrstuvwxy\x1f"
          "\r"},
         {"abcdefghijklmnopqrst"},
         "",
         ""},
        {"undo_ctrl_x_u",
         {"ab cd\x17\x18\x15"
          "\r"},
         {"ab cd"},
         "",
         ""},
        {"undo_rubout",
         {"abc\x7f\x7f\x1f"
          "\r"},
         {"ab"},
         "",
         ""},
        {"undo_transpose",
         {"ab\x14\x1f"
          "\r"},
         {"ab"},
         "",
         ""},
        {"undo_case",
         {"echo one\x1b"
          "b\x1bu\x1f"
          "\r"},
         {"echo one"},
         "",
         ""},
        {"undo_yank_last_arg",
         {"ls \x1b.\x1f"
          "\r"},
         {"ls "},
         "",
         ""},
        {"undo_paste",
         {"a" + paste_begin + "bcd" + paste_end +
          "\x1f"
          "\r"},
         {"a"},
         "",
         ""},
        {"undo_utf8",
         {"a\xc3\xa9\x1f"
          "\r"},
         {"a"},
         "",
         ""},
        {"undo_nothing",
         {"\x1f"
          "ab\r"},
         {"ab"},
         "",
         ""},
        {"undo_recalled",
         {"\x10x\x1f"
          "\x1f"
          "\r"},
         {"echo hello again"},
         "",
         ""},
        {"undo_kept_with_entry",
         {"\x10x\x10\x0e\x1f"
          "\r"},
         {"echo hello again"},
         "",
         ""},
        {"undo_new_line_kept",
         {"ab" + up + down +
          "\x1f"
          "c\r"},
         {"c"},
         "",
         ""},
        {"revert_recalled",
         {"\x10"
          "abc\x1br\r"},
         {"echo hello again"},
         "",
         ""},
        {"revert_new_line", {"abc\x1bx\x1brd\r"}, {"d"}, "", ""},
        {"undo_then_search_sees_entry",
         {"\x10x\x10\x0e\x1f\x0e\x12"
          "againx\r"},
         {"echo hello again"},
         "",
         ""},
        {"undo_utf8_split",
         {"a\xc3", "\xa9"
                   "b\x1f"
                   "\r"},
         {"a"},
         "",
         ""},
        // counts
        {"count_typed",
         {"\x1b"
          "3a\r"},
         {"aaa"},
         "",
         ""},
        {"count_digits_go_on",
         {"\x1b"
          "12-\r"},
         {"------------"},
         "",
         ""},
        {"count_meta_digits",
         {"\x1b"
          "1\x1b"
          "0x\r"},
         {"xxxxxxxxxx"},
         "",
         ""},
        {"count_rubout_kills",
         {"abcdef\x1b"
          "3\x7fX\x19\r"},
         {"abcXdef"},
         "",
         ""},
        {"count_delete_kills",
         {"abcdef\x01\x1b"
          "2\x04\x05\x19\r"},
         {"cdefab"},
         "",
         ""},
        {"count_moves",
         {"abcdef\x1b"
          "3\x02X\x1b"
          "2\x1b[DY\r"},
         {"abYcXdef"},
         "",
         ""},
        {"count_words",
         {"a b c d\x1b"
          "3\x1b"
          "bX\x1b"
          "2\x1b"
          "fY\r"},
         {"a Xb cY d"},
         "",
         ""},
        {"count_kill_words",
         {"a b c d\x1b"
          "2\x1b\x7f\r"},
         {"a b "},
         "",
         ""},
        {"count_word_rubout",
         {"a b c d\x1b"
          "2\x17\r"},
         {"a b "},
         "",
         ""},
        {"count_history",
         {"\x1b"
          "3\x10\r"},
         {"echo hello world"},
         "",
         ""},
        {"count_quoted",
         {"\x1b"
          "3\x16\x01\r"},
         {"\x01\x01\x01"},
         "",
         ""},
        {"count_large",
         {"\x1b"
          "9999x\x15\r"},
         {""},
         "",
         ""},
        // found by holding the editor against readline itself
        {"revert_line_meta_ctrl_r",
         {"z\x1b\x12"
          "en\r"},
         {"en"},
         "",
         ""},
        {"char_search_backward",
         {"abcabc\x1b\x1d"
          "bX\r"},
         {"abcaXbc"},
         "",
         ""},
        {"char_search_count",
         {"abcabc\x01\x1b"
          "2\x1d"
          "cX\r"},
         {"abcabXc"},
         "",
         ""},
        {"undo_count",
         {"one two three\x17\x17\x1b"
          "2\x1f\r"},
         {"one two three"},
         "",
         ""},
        {"count_zero_does_nothing",
         {"ab\x1b"
          "0\x7f\r"},
         {"ab"},
         "",
         ""},
        {"yank_nth_arg_count",
         {"\x1b"
          "2\x1b\x19\r"},
         {"again"},
         "",
         ""},
        {"yank_last_arg_count",
         {"\x1b"
          "1\x1b.\r"},
         {"hello"},
         "",
         ""},
        {"count_insert_one_undo",
         {"ab\x1b"
          "3x\x1f\r"},
         {"ab"},
         "",
         ""},
        {"count_quoted_insert_key",
         {"\x1b"
          "3\x1b[2~x\r"},
         {"xxx"},
         "",
         ""},
        {"operate_newest_entry",
         {"\x10\x0f", "\r"},
         {"echo hello again", "echo hello again"},
         "",
         ""},
        {"operate_newest_entry_up",
         {"\x10-\x0f", "\x1b[A\r"},
         {"echo hello again-", "echo hello again"},
         "",
         ""},
        {"ctrl_x_ctrl_h_unbound", {",\x18\x08t\r"}, {",t"}, "", ""},
        {"history_words_redirection",
         {"cat 2>x\r", "\x1b"
                       "1\x1b\x19\r"},
         {"cat 2>x", "2>"},
         "",
         ""},
        {"history_words_backquote", {"echo `a b`\r", "\x1b.\r"}, {"echo `a b`", "`a b`"}, "", ""},
        {"history_words_brackets",
         {"a ((b))\r", "\x1b"
                       "1\x1b\x19\r"},
         {"a ((b))", "("},
         "",
         ""},
        {"history_words_substitution",
         {"a $(b c) d\r", "\x1b"
                          "1\x1b\x19\r"},
         {"a $(b c) d", "$(b c)"},
         "",
         ""},
        {"history_words_pattern", {"ls !(x y)z\r", "\x1b.\r"}, {"ls !(x y)z", "!(x y)z"}, "", ""},
        {"history_words_descriptor_substitution",
         {"cat 0<(a b)\r", "\x1b.\r"},
         {"cat 0<(a b)", "0<(a b)"},
         "",
         ""},
        {"history_words_backquote_backslash", {"`\\` \r", "\x1b.\r"}, {"`\\` ", "`\\` "}, "", ""},
        {"history_words_empty_substitution",
         {"echo $() x\r", "\x1b.\r"},
         {"echo $() x", "$() x"},
         "",
         ""},
        // a character typed right after the last one into a shown entry grows the entry's own
        // undo record, so leaving the entry does not keep it (readline's lists are shared)
        {"recalled_entry_grown_record",
         {"\x10x\x10\x0ex\x10\x0ex\x10\x0e\r"},
         {"echo hello againxx"},
         "",
         ""},
        {"operate_entry_grown_record",
         {"\x10L\x10\x0f", "~\x10\x0f", "(\x10\x0f"},
         {"grep -r foo /etc", "grep -r foo /etc", "grep -r foo /etc"},
         "echo hello againL(",
         ""},
        {"search_in_grown_entry",
         {"\x10p\x12\x06"
          "6\x12"
          "6\r"},
         {"echo hello againp"},
         "",
         ""},
        {"end_of_input_reverts_entry",
         {"\x10\x10\x08\x15\x04", "\x10\x10\r"},
         {"grep -r foo /etc"},
         "",
         ""},
        {"ctrl_d_twice_ends_input_and_undo",
         {"c\x02\x04\x04\x1f"
          "X\r"},
         {"X"},
         "",
         ""},
        {"count_zero_history_saves_nothing",
         {"\x10"
          "2\x1b"
          "0\x10\"\x10\x0f"},
         {"grep -r foo /etc"},
         "echo hello again2\"",
         ""},
        {"search_match_replaces_searched_line",
         {"\x12"
          "c\x16"
          "h\x12\x16\x10\x12"
          "c\x12\r"},
         {"ehcho hello again"},
         "",
         ""},
        {"ctrl_d_ending_search_ends_input",
         {up + "\x15\x12\x04", "\x12 \r"},
         {"echo hello again"},
         "",
         ""},
        {"abort_keeps_kill_run", {"\x10\x17\x07\x17\x19\r"}, {"echo hello again"}, "", ""},
        // ... but forgets an M-.: the next one starts from the newest entry again.
        {"abort_restarts_yank_last_arg", {"cat \x1b.\x1b.\x07\x1b.\r"}, {"cat /etcagain"}, "", ""},
        {"failed_yank_pop_keeps_kill_run",
         {"\x10\x17\x1by\x17\x19\r"},
         {"echo hello again"},
         "",
         ""},
        {"search_waits_for_whole_character",
         {"\xe4\xa4\xbe\r", "\x12\xe4\xa4\xbd\r"},
         {"\xe4\xa4\xbe", ""},
         "",
         ""},
        {"undo_transpose_one_wide_char", {"\xc3\xa9\x14\x1ft\r"}, {"t\xc3\xa9"}, "", ""},
        // Rows the terminal or bash's completion decide, not compared with readline alone.
        {"meta_enter", {"ab\x1b\rc\r"}, {"abc"}, "", "readline switches to vi editing mode"},
        {"tab_completes_nothing",
         {"ls\t -l\r"},
         {"ls -l"},
         "",
         "bash completes; readline alone completes file names"},
        {"ctrl_c_discards",
         {"rm -rf /\x03ls\r"},
         {"ls"},
         "",
         "the terminal sends SIGINT; bash drops the line"},
        {"ctrl_c_in_paste", {paste_begin + "rm\x03ls\r"}, {"ls"}, "", "the terminal sends SIGINT"},
        {"ctrl_c_in_search", {"\x12grep\x03\r"}, {""}, "", "the terminal sends SIGINT"},
        {"terminal_keys_dropped",
         {"l\x1as\x1c\x13\x11\r"},
         {"ls"},
         "",
         "the terminal takes ^Z ^\\ ^S ^Q"},
        {"quoted_terminal_key",
         {"a\x16\x1a"
          "b\r"},
         {"ab"},
         "",
         "the terminal takes ^Z"},
        {"unknown_sequences",
         {"ls\x1b[5~\x1b[15;2~\x1b[1;5A\x1bOP\x1b[200;5Z\r"},
         {"ls"},
         "",
         "readline inserts the rest of a sequence it does not know"},
    };
}

} // namespace

const std::vector<key_case>& cases() {
    static const std::vector<key_case> all = make_cases();
    return all;
}

} // namespace key_table
