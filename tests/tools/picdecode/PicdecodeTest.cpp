/*
 * Runs the built picdecode program through the shell and holds its pictures, exit codes and EXIF
 * listing against djpeg, netpbm, exiftool and exiv2. The JPEG and EXIF folders are made once for
 * the suite, and the command-line tests overwrite one output file in the corpus folder from run to
 * run, so each result must be read before the next run. The last test does not start the program:
 * it reads the tags in process through ImageHandler and compares them with exiv2's lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "tests/lib/hmi/picserver/PictureFiles.h"

using namespace qrn::hmi::picserver;
using qrn::test::Pixels;

namespace {

const std::string PICDECODE = std::string(QRN_BINARY_DIR) + "/bin/picdecode";

class PicdecodeTest : public ::testing::Test {
protected:
    // gtest makes a new fixture object for each test, so the folders are static: they are made
    // once before the first test and outlive each object.
    static void SetUpTestSuite()
    {
        s_Corpus = qrn::test::makePictures("corpus");
        s_Exif = qrn::test::makePictures("exif");
    }
    static std::string s_Corpus;
    static std::string s_Exif;
};

std::string PicdecodeTest::s_Corpus;
std::string PicdecodeTest::s_Exif;

// Returns the program's exit code, or -1 when the shell did not exit normally. The arguments reach
// the shell unquoted, so the paths in them must hold no blanks or shell characters.
int run(const std::string& args)
{
    int status = std::system((PICDECODE + " " + args + " 2>/dev/null >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "Name value" (picdecode) or "Name: value" (exiftool -S) lines.
std::map<std::string, std::string> nameValues(const std::string& text, bool colon)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first separator splits, so "GPSLatitude 48 30 0" keeps "48 30 0" as its value.
        // A line without a separator is dropped, and of a repeated name the last value stays.
        size_t sep = line.find(colon ? ": " : " ");
        if (sep != std::string::npos) {
            out[line.substr(0, sep)] = line.substr(sep + (colon ? 2 : 1));
        }
    }
    return out;
}

// Equal as texts, or as lists of numbers within a relative 1e-6.
bool sameValue(const std::string& a, const std::string& b)
{
    if (a == b) {
        return true;
    }
    // The tolerance is 1e-6 absolute up to a magnitude of 1 in b and relative above it: against
    // 2000 a difference of 0.002 passes. This lets "0.5" equal "0.50".
    std::istringstream ia(a), ib(b);
    double x, y;
    int n = 0;
    while (ia >> x) {
        if (!(ib >> y) || std::fabs(x - y) > 1e-6 * std::max(1.0, std::fabs(y))) {
            return false;
        }
        ++n;
    }
    // With n at 0, two different words do not pass as empty lists. The eof test refuses an a that
    // stopped at something other than a number, and the last read refuses a b with more numbers,
    // such as "1 2" against "1 2 3".
    return n > 0 && ia.eof() && !(ib >> y);
}

}

TEST_F(PicdecodeTest, WritesNetpbmThatEqualsDjpeg)
{
    std::string out = s_Corpus + "/out.pnm";
    for (const char* name : {"rgb_101x67.jpg", "grey_77x45_prog.jpg", "rst_rows_131x77.jpg"}) {
        std::string in = s_Corpus + "/" + name;
        ASSERT_EQ(0, run(in + " " + out)) << name;
        EXPECT_EQ(qrn::test::captureCommand("djpeg -pnm " + in), qrn::test::fileBytes(out)) << name;
        // The two numbers are numerator and denominator, matching djpeg's 1/2 below. The run
        // overwrites the full-size picture, which has been compared by then.
        ASSERT_EQ(0, run(in + " " + out + " --scale 1 2")) << name;
        EXPECT_EQ(qrn::test::captureCommand("djpeg -pnm -scale 1/2 " + in), qrn::test::fileBytes(out)) << name;
    }
    ASSERT_EQ(0, run(s_Corpus + "/im_cmyk_40x30.jpg " + out));
    std::string pam = qrn::test::fileBytes(out);
    EXPECT_EQ(0u, pam.find("P7\nWIDTH 40\nHEIGHT 30\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"));
    // The 7 is the length of "ENDHDR\n". After it come exactly 40 * 30 * 4 = 4800 bytes, one per
    // sample, so both a short raster and trailing bytes fail.
    EXPECT_EQ(pam.find("ENDHDR\n") + 7 + 40 * 30 * 4, pam.size());
}

TEST_F(PicdecodeTest, ReadsPngGifAndBmpAsNetpbmDoes)
{
    std::string png = qrn::test::makePictures("png");
    std::string gif = qrn::test::makePictures("gif");
    std::string bmp = qrn::test::makePictures("bmp");
    std::string out = s_Corpus + "/out.pam";
    struct Case {
        std::string in;
        std::string reference;  // a netpbm command that writes the same file
    };
    // Where a reference would keep the PNG's own depth, as for the 16-bit and 4-bit pictures,
    // pamdepth brings it to the 0 to 255 scale before the samples are compared.
    const Case cases[] = {
        {png + "/rgba16_31x17.png", "pngtopam -alphapam '" + png + "/rgba16_31x17.png' | pamdepth 255"},
        {png + "/pal8_21x10.png", "pngtopam '" + png + "/pal8_21x10.png'"},
        {png + "/grey4_23x11.png", "pngtopam '" + png + "/grey4_23x11.png' | pamdepth 255"},
        {bmp + "/bpp8_topdown_31x13.bmp", "bmptopnm '" + bmp + "/bpp8_topdown_31x13.bmp'"},
        {gif + "/global_37x23.gif", "giftopnm '" + gif + "/global_37x23.gif'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(0, run(c.in + " " + out));
        Pixels ours = qrn::test::parsePnm(qrn::test::fileBytes(out));
        // The parentheses make the redirection cover the whole pipeline, not just its last
        // command.
        Pixels theirs = qrn::test::parsePnm(qrn::test::captureCommand("(" + c.reference + ") 2>/dev/null"));
        // Without this, two empty pictures would count as equal.
        EXPECT_GT(ours.width, 0u);
        EXPECT_EQ(theirs.width, ours.width);
        EXPECT_EQ(theirs.height, ours.height);
        // A plain comparison inside EXPECT_TRUE keeps gtest from printing whole rasters on a
        // mismatch.
        EXPECT_TRUE(qrn::test::toRgba(ours) == qrn::test::toRgba(theirs));
    }
    ASSERT_EQ(0, run(gif + "/transparent_29x11.gif " + out));
    EXPECT_NE(std::string::npos, qrn::test::fileBytes(out).find("TUPLTYPE RGB_ALPHA\n"));
}

TEST_F(PicdecodeTest, RefusedPicturesAndBadArguments)
{
    std::string out = s_Corpus + "/out.pnm";
    // The eight signature bytes are those of a real PNG, so a look at them alone would not refuse
    // this file; the rubbish after them has to.
    qrn::test::writeFile(s_Corpus + "/fake.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
    qrn::test::writeFile(s_Corpus + "/cut.jpg", qrn::test::fileBytes(s_Corpus + "/rgb_64x48.jpg").substr(0, 30));
    // Exit code 1 means a well-formed command line whose picture or scale is refused, 2 a command
    // line that cannot be used: "2 1" are numbers but give 1, while "x 2" and a missing output
    // name give 2.
    EXPECT_EQ(1, run(s_Corpus + "/fake.png " + out));
    EXPECT_EQ(1, run(s_Corpus + "/cut.jpg " + out));
    EXPECT_EQ(1, run(s_Corpus + "/missing.jpg " + out));
    EXPECT_EQ(1, run(s_Corpus + "/rgb_64x48.jpg " + out + " --scale 2 1"));
    EXPECT_EQ(2, run(s_Corpus + "/rgb_64x48.jpg"));
    EXPECT_EQ(2, run(s_Corpus + "/rgb_64x48.jpg " + out + " --scale x 2"));
}

TEST_F(PicdecodeTest, ExifValuesEqualExiftool)
{
    for (const char* name : {"exif_II.jpg", "exif_MM.jpg"}) {
        std::string in = s_Exif + "/" + name;
        std::map<std::string, std::string> ours =
            nameValues(qrn::test::captureCommand(PICDECODE + " " + in + " /dev/null --exif 2>/dev/null"), false);
        // The -n option gives plain numbers instead of readable texts, and -S gives the short tag
        // names that serve as keys. The byte order and the composite position are asked for by
        // name because they lie outside the EXIF group.
        std::map<std::string, std::string> theirs = nameValues(
            qrn::test::captureCommand("exiftool -n -S -a -EXIF:all -ExifByteOrder -Composite:GPSPosition " + in), true);
        // These names are checked on both sides first, because the loop below passes over a name
        // exiftool lacks and never looks for one that only exiftool has.
        for (const char* must : {"ExifByteOrder", "Make", "Model", "Orientation", "GPSVersionID", "GPSLatitudeRef",
                                 "GPSLatitude", "GPSLongitudeRef", "GPSLongitude", "GPSPosition", "InteropIndex",
                                 "ExposureTime", "FNumber", "ExifImageHeight", "ISO", "DateTimeOriginal", "XResolution",
                                 "FocalLength", "ExposureCompensation", "ExifImageWidth"}) {
            ASSERT_TRUE(ours.count(must)) << name << ": " << must;
            ASSERT_TRUE(theirs.count(must)) << name << ": exiftool has no " << must;
        }
        int compared = 0;
        for (const auto& v : ours) {
            auto it = theirs.find(v.first);
            if (it == theirs.end()) {
                continue;  // pointers (ExifOffset, GPSInfo, ...) exiftool does not list
            }
            EXPECT_TRUE(sameValue(v.second, it->second))
                << name << ": " << v.first << " '" << v.second << "' vs exiftool '" << it->second << "'";
            ++compared;
        }
        // The 20 names required above are in both maps, so fewer comparisons would mean that the
        // loop skips too much.
        EXPECT_GE(compared, 20) << name;
    }
}

TEST_F(PicdecodeTest, ExifTagsEqualExiv2)
{
    for (const char* name : {"exif_II.jpg", "exif_MM.jpg"}) {
        std::string in = s_Exif + "/" + name;
        // The reader is declared before the handler that is given its address, so it is destroyed
        // after it.
        io::PictureFILEReader reader;
        ImageHandler handler;
        ExifData exif;
        ASSERT_TRUE(handler.init(in.c_str(), &reader));
        ASSERT_TRUE(handler.getExif(&exif, nullptr));
        std::istringstream lines(qrn::test::captureCommand("exiv2 -pv " + in + " 2>/dev/null"));
        std::string line;
        int compared = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string tagHex, group, tagName, type, value;
            unsigned count;
            // A usable line starts with tag id, group, name, type and count; a line of another
            // form is passed over.
            if (!(fields >> tagHex >> group >> tagName >> type >> count)) {
                continue;
            }
            // Skipping the padding first and then taking the rest of the line keeps blanks inside
            // a value, as in a date with a time.
            std::getline(fields >> std::ws, value);
            // Base 16 accepts the 0x prefix: "0x0112" gives 274.
            uint32_t id = static_cast<uint32_t>(std::stoul(tagHex, nullptr, 16));
            if (group == "Thumbnail" || type == "Undefined") {
                continue;  // IFD1 shares IFD0's ids; undefined values are not kept
            }
            // GPS ids are numbered separately from the others: id 1 is both GPSLatitudeRef and
            // InteropIndex. The group therefore chooses the lookup, for the types that ask for it
            // below.
            bool gps = group == "GPSInfo";
            std::string ours;
            std::ostringstream o;
            // Each branch asks for the tag in the format exiv2 names and rebuilds exiv2's text
            // from it: several values are joined by single blanks, and rationals stay unreduced
            // pairs such as "48/1 30/1".
            if (type == "Ascii") {
                ExifTag* t = gps ? exif.getGpsTag(id, ExifTag::FORMAT_ASCII) : exif.getTag(id, ExifTag::FORMAT_ASCII);
                ASSERT_NE(nullptr, t) << name << " " << tagName;
                o << t->getAsASCII()->getValue();
            } else if (type == "Short") {
                ExifTag* t = exif.getTag(id, ExifTag::FORMAT_SHORT);
                ASSERT_NE(nullptr, t) << name << " " << tagName;
                for (uint32_t i = 0; i < t->getCount(); ++i) o << (i ? " " : "") << t->getAsShort()->getValue(i);
            } else if (type == "Long") {
                ExifTag* t = exif.getTag(id, ExifTag::FORMAT_LONG);
                ASSERT_NE(nullptr, t) << name << " " << tagName;
                for (uint32_t i = 0; i < t->getCount(); ++i) o << (i ? " " : "") << t->getAsLong()->getValue(i);
            } else if (type == "Byte") {
                ExifTag* t = gps ? exif.getGpsTag(id, ExifTag::FORMAT_BYTE) : exif.getTag(id, ExifTag::FORMAT_BYTE);
                ASSERT_NE(nullptr, t) << name << " " << tagName;
                // The cast makes a byte print as a number, where a character type would print as a
                // character.
                for (uint32_t i = 0; i < t->getCount(); ++i)
                    o << (i ? " " : "") << static_cast<unsigned>(t->getAsByte()->getValue(i));
            } else if (type == "Rational") {
                ExifTag* t = gps ? exif.getGpsTag(id, ExifTag::FORMAT_RATIONAL) : exif.getTag(id, ExifTag::FORMAT_RATIONAL);
                ASSERT_NE(nullptr, t) << name << " " << tagName;
                for (uint32_t i = 0; i < t->getCount(); ++i)
                    o << (i ? " " : "") << t->getAsRational()->getNumerator(i) << "/"
                      << t->getAsRational()->getDenominator(i);
            } else if (type == "SRational") {
                ExifTag* t = exif.getTag(id, ExifTag::FORMAT_SRATIONAL);
                ASSERT_NE(nullptr, t) << name << " " << tagName;
                for (uint32_t i = 0; i < t->getCount(); ++i)
                    o << (i ? " " : "") << t->getASsRational()->getNumerator(i) << "/"
                      << t->getASsRational()->getDenominator(i);
            } else {
                continue;
            }
            EXPECT_EQ(value, o.str()) << name << " " << group << "." << tagName;
            ++compared;
        }
        EXPECT_GE(compared, 20) << name;
        // The byte order is true for the big-endian MM file and false for the II file.
        EXPECT_EQ(std::string(name) == "exif_MM.jpg", exif.getByteOrder());
        EXPECT_EQ(6, exif.getOrientation());
        EXPECT_TRUE(exif.hasGPSData());
        // EXIF stores degrees without a sign, so these negative bounds hold only if the hemisphere
        // letters were applied too.
        EXPECT_LT(exif.getLatitude(), -48.5f);
        EXPECT_LT(exif.getLongitude(), -11.5f);
    }
}
