/*
 * Checks unsaved_change_notice, which turns the values a change showed, how many of them the
 * daemon stored, the daemon's refusal and whether a write went unanswered into a titled notice.
 * Each table row gives the exact title and text expected, and every line of the text must fit 76
 * columns. The rows cover several cases: nothing stored, some stored, a write with no answer, the
 * widest addresses, and refusal words that hold control bytes or run long.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions.h"

// The notice of a change the daemon did not wholly store: which values were
// stored, which the daemon did not confirm, which not, and why, on lines
// short enough for the screen.
TEST(ConsoleActions, TheNoticeOfAnUnsavedChangeSaysWhatWasStoredAndWhy)
{
    const std::vector<std::string> address = {"address 10.1.2.3", "netmask 255.255.0.0", "auto adjust 0"};
    // The longest values the dialog can give: their "Not saved:" line of all three is 74
    // characters, just inside the 76.
    const std::vector<std::string> widest = {"address 255.255.255.255", "netmask 255.255.255.255", "auto adjust 0"};
    // `refusal` is a default HqString when the daemon did not answer, and an empty one when it
    // refused with no words. With `unanswered`, the value at index `stored` goes on a line of its
    // own as not confirmed and those after it as not saved. The title is then "Change Not
    // Confirmed" however many were saved.
    const struct {
        std::vector<std::string> shown;
        size_t stored;
        HqString refusal;
        bool unanswered;
        std::string title, text;
    } table[] = {
        {{"DHCP server ENABLED"}, 0, HqString(), false, "Change Not Saved",
         "The change was NOT saved.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Not saved: DHCP server ENABLED"},
        {address, 0, HqString("busy"), false, "Change Not Saved",
         "The change was NOT saved.\r\nThe configuration daemon refused it: busy\r\n \r\n"
         "Not saved: address 10.1.2.3, netmask 255.255.0.0, auto adjust 0"},
        {address, 1, HqString("read-only"), false, "Change Partly Saved",
         "The change was only PARTLY saved.\r\nThe configuration daemon refused it: read-only\r\n \r\n"
         "Saved: address 10.1.2.3\r\nNot saved: netmask 255.255.0.0, auto adjust 0"},
        {address, 2, HqString(), false, "Change Partly Saved",
         "The change was only PARTLY saved.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Saved: address 10.1.2.3, netmask 255.255.0.0\r\nNot saved: auto adjust 0"},
        // A write that went out and got no answer: the daemon may hold it.
        {{"DHCP server ENABLED"}, 0, HqString(), true, "Change Not Confirmed",
         "The change was NOT confirmed.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Not confirmed (it may be stored): DHCP server ENABLED"},
        {address, 0, HqString(), true, "Change Not Confirmed",
         "The change was NOT confirmed.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Not confirmed (it may be stored): address 10.1.2.3\r\nNot saved: netmask 255.255.0.0, auto adjust 0"},
        {address, 1, HqString(), true, "Change Not Confirmed",
         "The change was only PARTLY confirmed.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Saved: address 10.1.2.3\r\nNot confirmed (it may be stored): netmask 255.255.0.0\r\n"
         "Not saved: auto adjust 0"},
        {address, 2, HqString(), true, "Change Not Confirmed",
         "The change was only PARTLY confirmed.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Saved: address 10.1.2.3, netmask 255.255.0.0\r\nNot confirmed (it may be stored): auto adjust 0"},
        {widest, 0, HqString(), false, "Change Not Saved",
         "The change was NOT saved.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Not saved: address 255.255.255.255, netmask 255.255.255.255, auto adjust 0"},
        {widest, 0, HqString(), true, "Change Not Confirmed",
         "The change was NOT confirmed.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Not confirmed (it may be stored): address 255.255.255.255\r\n"
         "Not saved: netmask 255.255.255.255, auto adjust 0"},
        // A refusal without words, and words that are no text or too long.
        {{"x 1"}, 0, HqString(""), false, "Change Not Saved",
         "The change was NOT saved.\r\nThe configuration daemon refused it.\r\n \r\nNot saved: x 1"},
        {{"x 1"}, 0, HqString("no\r\n\033[2Jway"), false, "Change Not Saved",
         "The change was NOT saved.\r\nThe configuration daemon refused it: no...[2Jway\r\n \r\nNot saved: x 1"},
        {{"x 1"}, 0, HqString(std::string(37, 'w')), false, "Change Not Saved",
         "The change was NOT saved.\r\nThe configuration daemon refused it: " + std::string(33, 'w') +
             "...\r\n \r\nNot saved: x 1"},
    };
    for (const auto &row : table) {
        // The refusal's control bytes each show as a dot, so "no\r\n\033[2Jway" becomes
        // "no...[2Jway". A refusal of 37 characters is cut to 33 followed by "...", which is 36
        // columns.
        const ChangeNotice notice = unsaved_change_notice(row.shown, row.stored, row.refusal, row.unanswered);
        EXPECT_EQ(notice.title, row.title);
        EXPECT_EQ(notice.text, row.text);
        // Every line fits the 80 columns of the screen with the box's frame.
        const std::string &text = notice.text;
        size_t from = 0;
        // Splits the text at each "\r\n" and checks the last piece up to the text's end. For
        // "ab\r\ncd", the pieces are [0,2) and [4,6), and then `from` becomes 8 and the loop
        // stops. A text that ends in "\r\n" leaves `from` equal to its size, so no empty piece is
        // checked.
        for (size_t end; (end = text.find("\r\n", from)) != std::string::npos || from < text.size(); from = end + 2) {
            if (end == std::string::npos)
                end = text.size();
            EXPECT_LE(end - from, 76u) << text.substr(from, end - from);
        }
    }
    // Exactly 36 characters are shown whole.
    EXPECT_NE(unsaved_change_notice({"x"}, 0, HqString(std::string(36, 'w')), false)
                  .text.find(std::string(36, 'w') + "\r\n"),
              std::string::npos);
}
