/*
 * Checks how a URL is split into scheme, authority and path, printed again, turned into a host and
 * port to connect to, and resolved against a base. The split is the ground for the rest: resolving
 * fills in the parts a reference lacks from the base, and printing joins the three again.
 */
#include "lib/media/upnp/URL.h"

#include <gtest/gtest.h>

namespace qrn { namespace media { namespace upnp {
namespace {

TEST(URLTest, ParseTable)
{
    const struct { const char* text; const char* scheme; const char* authority; const char* path; } cases[] = {
        {"http://192.168.1.10:8200/desc.xml", "http", "192.168.1.10:8200", "/desc.xml"},
        {"http://10.0.0.1:80", "http", "10.0.0.1:80", "/"},
        {"http://h/p?q=1#f", "http", "h", "/p?q=1#f"},
        {"ctl/Browse?x=1", "", "", "ctl/Browse?x=1"},
        {"/a:b/c", "", "", "/a:b/c"},
        {"http://", "http", "", "//"},
        {"http:", "http", "", ""},
        {"//host/x", "", "host", "/x"},
        {"urn:schemas-upnp-org:x", "urn", "", "schemas-upnp-org:x"},
        {"[::1]:80/x", "", "", "[::1]:80/x"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        URL url(c.text);
        EXPECT_EQ(c.scheme, url.getScheme()) << c.text;
        EXPECT_EQ(c.authority, url.getAuthority()) << c.text;
        EXPECT_EQ(c.path, url.getPath()) << c.text;
    }
}

TEST(URLTest, PrintsBackWhatItParsed)
{
    for (const char* text : {"http://10.0.0.1:80/a/b.xml", "/x/y?z", "rel/path", "http://h:1/"}) {
        EXPECT_EQ(text, URL(text).toString());
    }
    EXPECT_EQ("http://h/", URL("http://h").toString());
}

// What the HTTP client connects to: an http URL without a port means
// port 80; other authorities stay as they are, for the address parser to
// judge.
TEST(URLTest, HostAndPortAddsTheDefaultPortOfHttp)
{
    // A colon already in the authority, even with no digits after it, keeps the port from being
    // added. The scheme is compared with its case, so HTTP gets no port.
    const struct { const char* text; const char* hostAndPort; } cases[] = {
        {"http://10.0.0.1/x.mp3", "10.0.0.1:80"},
        {"http://10.0.0.1", "10.0.0.1:80"},
        {"http://10.0.0.1:8200/x", "10.0.0.1:8200"},
        {"http://10.0.0.1:/x", "10.0.0.1:"},
        {"http://nas.local/x", "nas.local:80"},
        {"https://10.0.0.1/x", "10.0.0.1"},
        {"HTTP://10.0.0.1/x", "10.0.0.1"},
        {"/x", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hostAndPort, URL(c.text).getHostAndPort()) << c.text;
    }
}

TEST(URLTest, ResolveTable)
{
    const char* base = "http://10.0.0.2:49152/dev/desc.xml";
    // A relative path replaces what follows the last slash of the base path, so an empty reference
    // yields the directory /dev/. Dot segments are joined on and not collapsed.
    const struct { const char* reference; const char* result; } cases[] = {
        {"ctl/cds", "http://10.0.0.2:49152/dev/ctl/cds"},
        {"/upnp/control", "http://10.0.0.2:49152/upnp/control"},
        {"http://10.0.0.9:1/x", "http://10.0.0.9:1/x"},
        {"//10.0.0.7:5/y", "http://10.0.0.7:5/y"},
        {"", "http://10.0.0.2:49152/dev/"},
        {"../up", "http://10.0.0.2:49152/dev/../up"},
    };
    for (const auto& c : cases) {
        URL url(c.reference);
        url.resolve(URL(base));
        EXPECT_EQ(c.result, url.toString()) << c.reference;
    }
    // A base path without a slash is kept whole, and x is appended straight to it.
    URL relative("x");
    relative.resolve(URL("nodir"));
    EXPECT_EQ("nodirx", relative.getPath());
}

TEST(URLTest, EqualityComparesAllThreeParts)
{
    EXPECT_TRUE(URL("http://a/b") == URL("http://a/b"));
    EXPECT_FALSE(URL("http://a/b") == URL("http://a/c"));
    EXPECT_FALSE(URL("http://a/b") == URL("https://a/b"));
    EXPECT_TRUE(URL() == URL(""));
}

}
}}}
