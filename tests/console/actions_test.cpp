#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions.h"

// The notice of a change the daemon did not wholly store: which values were
// stored, which not, and why, on lines short enough for the screen.
TEST(ConsoleActions, TheNoticeOfAnUnsavedChangeSaysWhatWasStoredAndWhy)
{
    const std::vector<std::string> address = {"address 10.1.2.3", "netmask 255.255.0.0", "auto adjust 0"};
    const struct {
        std::vector<std::string> shown;
        size_t stored;
        HqString refusal;
        std::string text;
    } table[] = {
        {{"DHCP server ENABLED"}, 0, HqString(),
         "The change was NOT saved.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Not saved: DHCP server ENABLED"},
        {address, 0, HqString("busy"),
         "The change was NOT saved.\r\nThe configuration daemon refused it: busy\r\n \r\n"
         "Not saved: address 10.1.2.3, netmask 255.255.0.0, auto adjust 0"},
        {address, 1, HqString("read-only"),
         "The change was only PARTLY saved.\r\nThe configuration daemon refused it: read-only\r\n \r\n"
         "Saved: address 10.1.2.3\r\nNot saved: netmask 255.255.0.0, auto adjust 0"},
        {address, 2, HqString(),
         "The change was only PARTLY saved.\r\nThe configuration daemon did not answer.\r\n \r\n"
         "Saved: address 10.1.2.3, netmask 255.255.0.0\r\nNot saved: auto adjust 0"},
        // A refusal without words, and words that are no text or too long.
        {{"x 1"}, 0, HqString(""), "The change was NOT saved.\r\nThe configuration daemon refused it.\r\n \r\n"
                                    "Not saved: x 1"},
        {{"x 1"}, 0, HqString("no\r\n\033[2Jway"),
         "The change was NOT saved.\r\nThe configuration daemon refused it: no...[2Jway\r\n \r\nNot saved: x 1"},
        {{"x 1"}, 0, HqString(std::string(37, 'w')),
         "The change was NOT saved.\r\nThe configuration daemon refused it: " + std::string(33, 'w') +
             "...\r\n \r\nNot saved: x 1"},
    };
    for (const auto &row : table) {
        const std::string text = unsaved_change_text(row.shown, row.stored, row.refusal);
        EXPECT_EQ(text, row.text);
        // Every line fits the 80 columns of the screen with the box's frame.
        size_t from = 0;
        for (size_t end; (end = text.find("\r\n", from)) != std::string::npos || from < text.size(); from = end + 2) {
            if (end == std::string::npos)
                end = text.size();
            EXPECT_LE(end - from, 76u) << text.substr(from, end - from);
        }
    }
    // Exactly 36 characters are shown whole.
    EXPECT_NE(unsaved_change_text({"x"}, 0, HqString(std::string(36, 'w'))).find(std::string(36, 'w') + "\r\n"),
              std::string::npos);
}
