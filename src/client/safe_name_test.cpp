/*
 * Checks the name rule from the outside, by comparing SafeName's output with expected strings. A
 * table covers paths, reserved names, trimming, and replaced or invalid characters, one input per
 * row. A second test covers the 150-byte limit, where the extension and whole characters have to
 * survive the cut, with a small UTF-8 check to prove the latter.
 */
#include "client/safe_name.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::client {
namespace {

// Looks at structure only: each lead byte must be followed by the continuation bytes it announces,
// which is what a cut in mid-character would break.
bool validUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST(SafeName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\b\\c\\x.txt", "x.txt"},
      {"/etc/passwd", "passwd"},
      {"../../x.txt", "x.txt"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"C:x.txt", "x.txt"},
      {"dir/", "dir"},
      {"dir\\\\", "dir"},
      {"", "file"},
      {"/", "file"},
      {"..", "file"},
      {"...", "file"},
      {"CON.txt", "_CON.txt"},
      {"lpt9", "_lpt9"},
      {"nul", "_nul"},
      {"Com1.log", "_Com1.log"},
      {"COM0", "COM0"},
      {"LPT0.txt", "LPT0.txt"},
      {"CON.tar.gz", "CON.tar.gz"},
      {"COM10", "COM10"},
      {"name.", "name"},
      {"name. . ", "name"},
      {"  .hidden  ", "hidden"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"tab\there", "tab_here"},
      {"bell\x07", "bell_"},
      {"c1\xC2\x85x", "c1_x"},
      {"evil\xE2\x80\xAEtxt.exe", "evil_txt.exe"},
      {"zero\xE2\x80\x8Bwidth", "zero_width"},
      {"bom\xEF\xBB\xBF", "bom_"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"\xC0\xAF.txt", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {"\xC2\xA0 padded \xE3\x80\x80", "padded"},
      {"привет.docx", "привет.docx"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SafeName(in), want) << in;
}

TEST(SafeName, LongNamesAreCutAtACharacter) {
  std::string cyr;
  while (cyr.size() < 200) cyr += "ж";  // two bytes each
  std::string pdf = SafeName(cyr + ".pdf");
  EXPECT_LE(pdf.size(), 150u);
  EXPECT_TRUE(pdf.ends_with(".pdf"));
  EXPECT_TRUE(validUTF8(pdf));
  EXPECT_EQ(pdf.size(), 150u);  // 146 bytes of whole characters fit before ".pdf"

  std::string odd = "x" + cyr + ".pdf";  // the cut falls inside a character
  std::string cut = SafeName(odd);
  EXPECT_TRUE(validUTF8(cut));
  // The "x" shifts the letters by one byte, so byte 146 is the second half of one. The cut moves
  // back to 145, and 145 + 4 for ".pdf" is 149.
  EXPECT_EQ(cut.size(), 149u);

  // An extension over 20 bytes is not kept.
  std::string longExt = std::string(140, 'a') + "." + std::string(30, 'b');
  // With its dot the extension has 31 bytes, so the whole name of 171 is cut plainly at 150.
  EXPECT_EQ(SafeName(longExt), longExt.substr(0, 150));
  EXPECT_EQ(SafeName(std::string(151, 'a')), std::string(150, 'a'));
  EXPECT_EQ(SafeName(std::string(150, 'a')), std::string(150, 'a'));
}

}  // namespace
}  // namespace velmora::client
