/*
 * Runs the built picencode program on netpbm files and has other tools judge the JPEG and PNG it
 * writes: identify, djpeg, pngcheck and pngtopam. Most inputs are converted by pngtopam from a PNG
 * folder made once for the suite; the odd and broken ones are written by hand. Derived inputs and
 * results land in that same folder. The exit codes checked are 0 for a written picture, 1 for an
 * input or output that fails and 2 for a refused command line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/lib/hmi/picserver/PictureFiles.h"

using qrn::test::Pixels;

namespace {

const std::string PICENCODE = std::string(QRN_BINARY_DIR) + "/bin/picencode";

class PicencodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Png = qrn::test::makePictures("png"); }
    static std::string s_Png;
};

std::string PicencodeTest::s_Png;

// Discards both output streams, so a test that needs the error text has to start the program
// itself. Gives -1 when the shell did not exit normally.
int run(const std::string& args)
{
    int status = std::system((PICENCODE + " " + args + " 2>/dev/null >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sh(const std::string& command)
{
    return qrn::test::captureCommand(command + " 2>/dev/null");
}

}

TEST_F(PicencodeTest, JpegHasTheQualityAskedForAndDecodes)
{
    // pngtopam's netpbm of each kind: PGM, PPM, PAM grey+alpha and RGBA.
    const char* pictures[] = {"grey8_23x11.png", "rgb8_31x17.png", "greyalpha8_17x9.png", "pil_rgba_61x37.png"};
    for (const char* name : pictures) {
        SCOPED_TRACE(name);
        std::string png = s_Png + "/" + name;
        std::string in = png + ".pnm";
        // The file name decides: "greyalpha8_17x9.png" and "pil_rgba_61x37.png" get -alphapam,
        // without which pngtopam would leave out the transparency and the alpha inputs would go
        // untested.
        std::string tuple = std::string(name).find("alpha") != std::string::npos ||
                                    std::string(name).find("rgba") != std::string::npos
                                ? "pngtopam -alphapam"
                                : "pngtopam";
        ASSERT_EQ(0, std::system((tuple + " '" + png + "' > '" + in + "' 2>/dev/null").c_str()));
        std::string out = png + ".jpg";
        ASSERT_EQ(0, run("'" + in + "' '" + out + "' --quality 85"));
        EXPECT_EQ("85", sh("identify -format %Q '" + out + "'"));
        Pixels decoded = qrn::test::djpeg(out);
        // Read without -alphapam, the source has only its grey or colour channels, which is what
        // the JPEG must hold after the alpha is dropped.
        Pixels source = qrn::test::netpbm("pngtopam '" + png + "'");
        EXPECT_EQ(source.width, decoded.width);
        EXPECT_EQ(source.height, decoded.height);
        EXPECT_EQ(source.channels, decoded.channels);
        // The same output without --quality is overwritten and must then show the default of 90.
        ASSERT_EQ(0, run("'" + in + "' '" + out + "'"));
        EXPECT_EQ("90", sh("identify -format %Q '" + out + "'"));
    }
}

TEST_F(PicencodeTest, PngPassesPngcheckAndRoundTrips)
{
    for (const char* name : {"grey8_23x11.png", "greyalpha16_17x9.png", "rgb16_31x17.png", "pal8_trns_21x10.png"}) {
        SCOPED_TRACE(name);
        std::string png = s_Png + "/" + name;
        std::string in = png + ".pam";
        // Samples are brought to 8 bits before encoding, so the round trip of the 16-bit pictures
        // is judged on what picencode was given, not on the PNG it came from.
        ASSERT_EQ(0, std::system(("pngtopam -alphapam '" + png + "' | pamdepth 255 > '" + in + "' 2>/dev/null")
                                     .c_str()));
        std::string out = png + ".out.png";
        ASSERT_EQ(0, run("'" + in + "' '" + out + "'"));
        EXPECT_NE(std::string::npos, sh("pngcheck -v '" + out + "'").find("No errors detected"));
        // Written back out by pngtopam, the samples are those read in.
        EXPECT_TRUE(qrn::test::netpbm("pngtopam -alphapam '" + out + "'").data ==
                    qrn::test::parsePnm(qrn::test::fileBytes(in)).data);
    }
}

TEST_F(PicencodeTest, BadArgumentsAndInputs)
{
    std::string in = s_Png + "/bad.pnm";
    // A 4 by 4 P6 picture needs 48 raster bytes; only 5 follow.
    qrn::test::writeFile(in, "P6\n4 4\n255\nshort");
    std::string good = s_Png + "/good.pgm";
    qrn::test::writeFile(good, "P5\n2 1\n255\n\x10\x20");
    EXPECT_EQ(2, run(""));
    EXPECT_EQ(2, run("'" + good + "' out.gif"));
    EXPECT_EQ(2, run("'" + good + "' " + s_Png + "/x.jpg --quality 101"));
    EXPECT_EQ(2, run("'" + good + "' " + s_Png + "/x.jpg --speed 1"));
    // From here the command lines are well formed and the files fail: a short raster, a missing
    // input, a PNG where netpbm is expected, and an output folder that does not exist.
    EXPECT_EQ(1, run("'" + in + "' " + s_Png + "/x.jpg"));
    EXPECT_EQ(1, run("'" + s_Png + "/missing.ppm' " + s_Png + "/x.png"));
    EXPECT_EQ(1, run("'" + s_Png + "/rgb8_31x17.png' " + s_Png + "/x.png"));
    EXPECT_EQ(1, run("'" + good + "' " + s_Png + "/no/dir/x.png"));
    // The output's extension counts in upper case too.
    EXPECT_EQ(0, run("'" + good + "' " + s_Png + "/x.PNG"));
}

TEST_F(PicencodeTest, HeaderCommentsAreReadAndBadSizesNamed)
{
    const std::string raster("\x10\x20", 2);
    struct Case {
        const char* header;
        int status;
        const char* message;  // expected in standard error; empty: none
    };
    // The good headers all describe two grey samples, which the shared raster fills. In the last
    // case each side reads as a number, but their product is 9,999,800,001 pixels, whereas
    // 99999999999 is already refused as a number.
    const Case cases[] = {
        {"P5\n# written by hand\n2 1\n255\n", 0, ""},
        {"P5 2#width\n1 # height\n255\n", 0, ""},
        {"P7\n# comment\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", 0, ""},
        {"P5\n-2 1\n255\n", 1, "negative width -2"},
        {"P7\nWIDTH 2\nHEIGHT -1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", 1, "negative height -1"},
        {"P5\n2 x\n255\n", 1, "height 'x' is no number"},
        {"P5\n2 99999999999\n255\n", 1, "height '99999999999' is no number"},
        {"P5\n99999 99999\n255\n", 1, "picture too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string in = s_Png + "/header.pnm";
        std::string out = s_Png + "/header.png";
        // Otherwise a PNG left by an earlier case could pass for this one's result.
        std::remove(out.c_str());
        qrn::test::writeFile(in, c.header + raster);
        int status = std::system((PICENCODE + " '" + in + "' '" + out + "' 2>'" + in + ".err'").c_str());
        std::string error = qrn::test::fileBytes(in + ".err");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << error;
        if (c.status == 0) {
            EXPECT_EQ("", error);
            EXPECT_TRUE(qrn::test::netpbm("pngtopam '" + out + "'").data ==
                        std::vector<uint8_t>(raster.begin(), raster.end()));
        } else {
            EXPECT_NE(std::string::npos, error.find(c.message)) << error;
            // A negative or unreadable size must be named as such and not also be reported as too
            // large.
            if (std::string(c.message) != "picture too large") {
                EXPECT_EQ(std::string::npos, error.find("too large")) << error;
            }
        }
    }
}
