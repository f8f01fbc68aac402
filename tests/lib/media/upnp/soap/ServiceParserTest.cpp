/*
 * Checks that a service description read from XML gives the right service model. One test writes a
 * description, has xmllint judge it and reads it back; the others feed in hand-written documents
 * with missing, duplicate or foreign parts and look at what survives and what is logged. Each
 * reading uses a fresh parser.
 */
#include "lib/media/upnp/soap/ServiceParser.h"

#include <cstdio>
#include <memory>
#include <gtest/gtest.h>

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/Variable.h"
#include "tests/lib/media/upnp/http/LogCapture.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

// The caller owns the result. It is used after the factory and the parser are gone, so the service
// must not depend on either.
std::unique_ptr<Service> parse(const std::string& document)
{
    NullFunctionFactory factory;
    ServiceParser parser("urn:x:service:T:1", "urn:x:serviceId:T", &factory);
    return std::unique_ptr<Service>(
        parser.parse(qrn::common::types::BufferDescriptor<const char>(document.data(), document.size())));
}

// Flattens the arguments to name, variable and direction number, each entry followed by a space,
// so one comparison also covers their order. Ret:Volume:1 is a return value typed by Volume.
std::string argumentsOf(const Function& function)
{
    std::string text;
    for (const auto& a : function.getArguments()) {
        text += a.name + ":" + a.relatedStateVariable->getName() + ":" + std::to_string(a.direction) + " ";
    }
    return text;
}

// Runs xmllint on a text; true when it accepts it.
bool xmllintAccepts(const std::string& text)
{
    static const std::string dir = qrn::test::makeProcessTempDir("qrn-scpd-");
    std::string name = dir + "/description-XXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    char* path = &name[0];
    int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    FILE* file = fdopen(fd, "w");
    fwrite(text.data(), 1, text.size(), file);
    // Closing flushes the buffered text and releases fd; xmllint must not start before that, or it
    // could read a partial file.
    fclose(file);
    // Only status 0 counts, so a machine without xmllint gives the same result as malformed XML.
    int status = system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str());
    unlink(path);
    return status == 0;
}

TEST(ServiceParserTest, GeneratedDescriptionIsWellFormedAndReadsBack)
{
    Service service("urn:x:service:T:1", "urn:x:serviceId:T");
    Variable* volume = service.addNewVariable(new Variable("Volume", "ui2", true));
    volume->setMinimum(0);
    volume->setMaximum(100);
    volume->setStep(1);
    // The ampersand here and the less-than sign below make the writer's escaping and the parser's
    // unescaping matter.
    Variable* channel = service.addNewVariable(new Variable("A_ARG_TYPE_Channel&", "string", false));
    channel->addAllowedValue("Master");
    channel->addAllowedValue("L<R");
    service.addNewFunction(new NullFunction("GetVolume"))
        ->addArgument("Channel", channel, Function::In)
        ->addArgument("CurrentVolume", volume, Function::OutRetval);
    service.addNewFunction(new NullFunction("Ping"));

    const std::string text = service.getDescription();
    // An outside tool checks the text first, since our own parser might accept a mistake of our
    // own writer.
    EXPECT_TRUE(xmllintAccepts(text)) << text;
    auto back = parse(text);
    // Equal texts mean that everything the description mentions survived the reading, in the same
    // order.
    EXPECT_EQ(text, back->getDescription());
    int32_t value = -1;
    ASSERT_NE(nullptr, back->findVariable("Volume"));
    EXPECT_TRUE(back->findVariable("Volume")->getMaximum(value));
    EXPECT_EQ(100, value);
    EXPECT_TRUE(back->findVariable("Volume")->getSendEvents());
}

TEST(ServiceParserTest, LenientReadingDropsWhatIsIncompleteAndLogs)
{
    test::LogCapture log("qrn.upnp.ServiceParser");
    // Actions before the state table, another prefix, unknown elements and
    // attributes, and every kind of broken entry.
    const std::string document =
        "<?xml version=\"1.0\"?><s:scpd xmlns:s=\"urn:schemas-upnp-org:service-1-0\" xmlns:o=\"urn:other\">"
        "<s:specVersion><s:major>1</s:major></s:specVersion>"
        "<s:actionList>"
        " <s:action><s:name>Play</s:name><s:argumentList>"
        "  <s:argument><s:name>InstanceID</s:name><s:direction>in</s:direction>"
        "   <s:relatedStateVariable>A_ARG_TYPE_InstanceID</s:relatedStateVariable></s:argument>"
        "  <s:argument><s:name>Ghost</s:name><s:direction>in</s:direction>"
        "   <s:relatedStateVariable>Missing</s:relatedStateVariable></s:argument>"
        "  <s:argument><s:name>Loud</s:name><s:direction>OUT</s:direction>"
        "   <s:relatedStateVariable>Volume</s:relatedStateVariable></s:argument>"
        "  <s:argument><s:name>Ret</s:name><s:direction>in</s:direction><s:retval/>"
        "   <s:relatedStateVariable>Volume</s:relatedStateVariable></s:argument>"
        "  <s:argument><s:name>NoType</s:name></s:argument>"
        "  <o:argument><s:name>Foreign</s:name></o:argument>"
        " </s:argumentList></s:action>"
        " <s:action><s:name>Play</s:name></s:action>"
        " <s:action><s:argumentList/></s:action>"
        "</s:actionList>"
        "<s:serviceStateTable>"
        " <s:stateVariable sendEvents=\"Yes\"><s:name>A_ARG_TYPE_InstanceID</s:name><s:dataType>ui4</s:dataType>"
        "  <s:defaultValue>0</s:defaultValue></s:stateVariable>"
        " <s:stateVariable sendEvents=\"yes\"><s:name>Volume</s:name><s:dataType>ui2</s:dataType>"
        "  <s:allowedValueRange><s:minimum>0</s:minimum><s:maximum>100</s:maximum><s:step>x</s:step>"
        "  </s:allowedValueRange></s:stateVariable>"
        " <s:stateVariable><s:name>Volume</s:name><s:dataType>string</s:dataType></s:stateVariable>"
        " <s:stateVariable><s:name>Untyped</s:name></s:stateVariable>"
        "</s:serviceStateTable></s:scpd>";
    auto service = parse(document);
    // Three action elements give one function: the first Play stays, while its duplicate and the
    // nameless one are dropped.
    ASSERT_EQ(1u, service->getFunctions().size());
    // Ghost, NoType and the argument in the other namespace are gone. The unknown direction OUT
    // falls back to 0, and retval outweighs the direction in, giving Ret 1.
    EXPECT_EQ("InstanceID:A_ARG_TYPE_InstanceID:0 Loud:Volume:0 Ret:Volume:1 ",
              argumentsOf(*service->getFunctions()[0]));
    ASSERT_EQ(2u, service->getVariables().size());
    Variable* id = service->getVariables()[0];
    // sendEvents must be yes in lower case; Yes counts as no.
    EXPECT_FALSE(id->getSendEvents());
    // The defaultValue element in the document is not taken over.
    EXPECT_EQ("", id->getDefaultValue());
    Variable* volume = service->getVariables()[1];
    // The first Volume wins; the later one would have made it a string.
    EXPECT_EQ("ui2", volume->getDataType());
    EXPECT_TRUE(volume->getSendEvents());
    int32_t value = 0;
    EXPECT_TRUE(volume->getMinimum(value));
    EXPECT_TRUE(volume->getMaximum(value));
    // The step x is no number, so it stays unset while the minimum and maximum are kept.
    EXPECT_FALSE(volume->getStep(value));

    for (const char* line : {"invalid type Missing for argument Ghost", "invalid direction: OUT",
                             "argument Ret cannot be input and return value", "argument missing name and/or type",
                             "duplicate action: Play", "action missing name", "duplicate variable: Volume",
                             "variable missing name and/or type"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(ServiceParserTest, DocumentsWithoutADescriptionGiveAnEmptyService)
{
    // An empty text, a wrong root, a foreign namespace and a text cut off inside an action: each
    // still gives a service object, just without entries.
    for (const std::string& document : {std::string(), std::string("<root><scpd/></root>"),
                                       std::string("<scpd xmlns=\"urn:other\"><actionList/></scpd>"),
                                       std::string("<scpd><actionList><action><argumentList>")}) {
        auto service = parse(document);
        EXPECT_EQ(0u, service->getFunctions().size()) << document;
        EXPECT_EQ(0u, service->getVariables().size()) << document;
    }
    // Without a namespace declaration the document counts as service-1-0.
    auto plain = parse("<scpd><actionList><action><name>Play</name></action></actionList></scpd>");
    EXPECT_EQ(1u, plain->getFunctions().size());
}

}
}}}}
