// Colour names and colour parsing.
#include "html/htmlcolors.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/asciitext.h"

namespace telsor {

// The rows must stay in ascending order under the case-insensitive compare, because ParseColor
// finds names by bsearch. Mixed-case names such as "threeDFace" sort as if lower case.
const tag_COLOR_NAME g_aColorNames[] = {
    {"activeborder", 0xC8D0D4}, {"activecaption", 0x6A240A}, {"aliceblue", 0xFFF8F0},
    {"antiquewhite", 0xD7EBFA}, {"appworkspace", 0x808080}, {"aqua", 0xFFFF00},
    {"aquamarine", 0xD4FF7F}, {"azure", 0xFFFFF0}, {"background", 0xA56E3A}, {"beige", 0xDCF5F5},
    {"bisque", 0xC4E4FF}, {"black", 0x000000}, {"blanchedalmond", 0xCDEBFF}, {"blue", 0xFF0000},
    {"blueviolet", 0xE22B8A}, {"brown", 0x2A2AA5}, {"burlywood", 0x87B8DE},
    {"buttonface", 0xC8D0D4}, {"buttonhighlight", 0xFFFFFF}, {"buttonshadow", 0x808080},
    {"buttontext", 0x000000}, {"cadetblue", 0xA09E5F}, {"captiontext", 0xFFFFFF},
    {"chartreuse", 0x00FF7F}, {"chocolate", 0x1E69D2}, {"coral", 0x507FFF},
    {"cornflowerblue", 0xED9564}, {"cornsilk", 0xDCF8FF}, {"crimson", 0x3C14DC}, {"cyan", 0xFFFF00},
    {"darkblue", 0x8B0000}, {"darkcyan", 0x8B8B00}, {"darkgoldenrod", 0x0B86B8},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0x6BB7BD}, {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x2F6B55},
    {"darkorange", 0x008CFF}, {"darkorchid", 0xCC3299}, {"darkred", 0x00008B},
    {"darksalmon", 0x7A96E9}, {"darkseagreen", 0x8FBC8F}, {"darkslateblue", 0x8B3D48},
    {"darkslategray", 0x4F4F2F}, {"darkslategrey", 0x4F4F2F}, {"darkturquoise", 0xD1CE00},
    {"darkviolet", 0xD30094}, {"deeppink", 0x9314FF}, {"deepskyblue", 0xFFBF00},
    {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0xFF901E}, {"firebrick", 0x2222B2},
    {"floralwhite", 0xF0FAFF}, {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xFFF8F8}, {"gold", 0x00D7FF}, {"goldenrod", 0x20A5DA},
    {"gray", 0x808080}, {"graytext", 0x808080}, {"green", 0x008000}, {"greenyellow", 0x2FFFAD},
    {"grey", 0x808080}, {"highlight", 0x6A240A}, {"highlighttext", 0xFFFFFF},
    {"honeydew", 0xF0FFF0}, {"hotpink", 0xB469FF}, {"inactiveborder", 0xC8D0D4},
    {"inactivecaption", 0x808080}, {"inactivecaptiontext", 0xC8D0D4}, {"indianred", 0x5C5CCD},
    {"indigo", 0x82004B}, {"infobackground", 0xE1FFFF}, {"infotext", 0x000000}, {"ivory", 0xF0FFFF},
    {"khaki", 0x8CE6F0}, {"lavender", 0xFAE6E6}, {"lavenderblush", 0xF5F0FF},
    {"lawngreen", 0x00FC7C}, {"lemonchiffon", 0xCDFAFF}, {"lightblue", 0xE6D8AD},
    {"lightcoral", 0x8080F0}, {"lightcyan", 0xFFFFE0}, {"lightgoldenrodyellow", 0xD2FAFA},
    {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xC1B6FF}, {"lightsalmon", 0x7AA0FF}, {"lightseagreen", 0xAAB220},
    {"lightskyblue", 0xFACE87}, {"lightslategray", 0x998877}, {"lightslategrey", 0x998877},
    {"lightsteelblue", 0xDEC4B0}, {"lightyellow", 0xE0FFFF}, {"lime", 0x00FF00},
    {"limegreen", 0x32CD32}, {"linen", 0xE6F0FA}, {"magenta", 0xFF00FF}, {"maroon", 0x000080},
    {"mediumaquamarine", 0xAACD66}, {"mediumblue", 0xCD0000}, {"mediumorchid", 0xD355BA},
    {"mediumpurple", 0xDB7093}, {"mediumseagreen", 0x71B33C}, {"mediumslateblue", 0xEE687B},
    {"mediumspringgreen", 0x9AFA00}, {"mediumturquoise", 0xCCD148}, {"mediumvioletred", 0x8515C7},
    {"menu", 0xC8D0D4}, {"menutext", 0x000000}, {"midnightblue", 0x701919}, {"mintcream", 0xFAFFF5},
    {"mistyrose", 0xE1E4FF}, {"moccasin", 0xB5E4FF}, {"navajowhite", 0xADDEFF}, {"navy", 0x800000},
    {"oldlace", 0xE6F5FD}, {"olive", 0x008080}, {"olivedrab", 0x238E6B}, {"orange", 0x00A5FF},
    {"orangered", 0x0045FF}, {"orchid", 0xD670DA}, {"palegoldenrod", 0xAAE8EE},
    {"palegreen", 0x98FB98}, {"paleturquoise", 0xEEEEAF}, {"palevioletred", 0x9370DB},
    {"papayawhip", 0xD5EFFF}, {"peachpuff", 0xB9DAFF}, {"peru", 0x3F85CD}, {"pink", 0xCBC0FF},
    {"plum", 0xDDA0DD}, {"powderblue", 0xE6E0B0}, {"purple", 0x800080}, {"red", 0x0000FF},
    {"rosybrown", 0x8F8FBC}, {"royalblue", 0xE16941}, {"saddlebrown", 0x13458B},
    {"salmon", 0x7280FA}, {"sandybrown", 0x60A4F4}, {"scrollbar", 0xC8D0D4}, {"seagreen", 0x578B2E},
    {"seashell", 0xEEF5FF}, {"sienna", 0x2D52A0}, {"silver", 0xC0C0C0}, {"skyblue", 0xEBCE87},
    {"slateblue", 0xCD5A6A}, {"slategray", 0x908070}, {"snow", 0xFAFAFF}, {"springgreen", 0x7FFF00},
    {"steelblue", 0xB48246}, {"tan", 0x8CB4D2}, {"teal", 0x808000}, {"thistle", 0xD8BFD8},
    {"threeDDarkShadow", 0x404040}, {"threeDFace", 0xC8D0D4}, {"threeDHighlight", 0xFFFFFF},
    {"threeDLightShadow", 0xC8D0D4}, {"threeDShadow", 0x808080}, {"tomato", 0x4763FF},
    {"turquoise", 0xD0E040}, {"violet", 0xEE82EE}, {"wheat", 0xB3DEF5}, {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5}, {"Window", 0xFFFFFF}, {"WindowFrame", 0x000000},
    {"WindowText", 0x000000}, {"yellow", 0x00FFFF}, {"yellowgreen", 0x32CD9A},
};

// Adding or removing a row without changing COLOR_NAME_COUNT fails the build, rather than making
// bsearch read past the table or miss rows.
static_assert(sizeof(g_aColorNames) / sizeof(g_aColorNames[0]) == COLOR_NAME_COUNT,
              "colour table size");

int CmpElemColorName(const void* key, const void* row) {
  return AsciiCompareNoCase(static_cast<const char*>(key), static_cast<const tag_COLOR_NAME*>(row)->pszName);
}

namespace {

// Any byte that is not a hexadecimal digit counts as 0, so "zz" reads as 0x00 and never fails.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The component whose two digits stand at pos and pos + 1; digits past the
// end count as 0.
ULONG Component(const char* digits, size_t n, size_t pos) {
  // Digits past the end count as 0. For example, with n 7 and pos 6 the high digit is digits[6]
  // and the low digit is 0.
  int high = pos < n ? Nibble(digits[pos]) : 0;
  int low = pos + 1 < n ? Nibble(digits[pos + 1]) : 0;
  return static_cast<ULONG>(high * 16 + low);
}

}  // namespace

int ParseColor(const char* text, ULONG& colour) {
  if (text == nullptr || text[0] == '\0') return 0;
  // Only texts without a leading "#" are looked up as names; "#red" goes straight to the digit
  // path and reads as black.
  if (text[0] != '#') {
    const void* row = bsearch(text, g_aColorNames, COLOR_NAME_COUNT, sizeof(tag_COLOR_NAME),
                              CmpElemColorName);
    if (row != nullptr) {
      colour = static_cast<const tag_COLOR_NAME*>(row)->dwColor;
      return 1;
    }
  }
  const char* digits = text[0] == '#' ? text + 1 : text;
  size_t n = strlen(digits);
  // Three digits or fewer give black; for example, "#fff" gives 0, not white.
  if (n <= 3) {
    colour = 0;
    return 1;
  }
  // The digits are split into three equal fields of w characters, and only the first two digits of
  // each field are read. For example, "#00ff00": n 6, w 2, fields at 0, 2 and 4 give 0x00, 0xFF
  // and 0x00, so colour is 0x00FF00. For n 20, w would be 7 but is capped at 4, so fields start at
  // 0, 4 and 8.
  size_t w = (n + 2) / 3;
  if (w > 4) w = 4;
  // The first field is red in the lowest byte, then green, then blue in bits 16 to 23.
  colour = Component(digits, n, 0) | Component(digits, n, w) << 8 | Component(digits, n, 2 * w) << 16;
  return 1;
}

}  // namespace telsor
