// Device records: reading descriptions (URLs, limits, namespaces, malformed
// documents), states, failure accounting, expiry and revival.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Descriptions.h"
#include "lib/media/upnp/PeerHostRule.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"
#include "tests/lib/media/upnp/ssdp/TextView.h"

using namespace qrn::media::upnp;
using namespace qrn::media::upnp::test;
using ssdp::RemoteDevice;
using ssdp::ServiceDescription;

namespace {

// Relative service URLs resolve against this address and the directory /dev/, and the host rule
// takes its host as the device's own. The expected URLs below repeat its parts.
const std::string kRemoteLocation = "http://10.0.0.2:49152/dev/description.xml";

using qrn::test::view;

// A true result means that the document was taken, not that it was good: documents that leave the
// record failed return true as well. Callers check the state themselves.
std::unique_ptr<RemoteDevice> load(const std::string& document)
{
    std::unique_ptr<RemoteDevice> device(new RemoteDevice(1, 1000, kRemoteLocation, 1));
    EXPECT_TRUE(device->loadDescription(view(document)));
    return device;
}

std::string property(RemoteDevice& device, const std::string& name)
{
    std::string value;
    return device.getProperty(name, value) ? value : "<none>";
}

// The number of nested levels below `device` (first embedded device each).
int nestingDepth(RemoteDevice* device)
{
    int depth = 0;
    // Follows the first child at each level, so it fits chains, not wide trees.
    while (device->getEmbeddedDeviceCount() > 0) {
        device = device->getEmbeddedDevice(0);
        ++depth;
    }
    return depth;
}

TEST(RemoteDeviceTest, ServiceUrlsAreResolvedAgainstTheLocation)
{
    std::string services = serviceXml("urn:x:service:A:1", "a", "scpd.xml", "ctl", "evt/sub")
        + serviceXml("urn:x:service:B:1", "b", "/cds/scpd.xml", "http://10.0.0.3/ctl", "//10.0.0.4:80/evt")
        + serviceXml("urn:x:service:C:1", "c", "", "/ctl", "/evt");
    std::string document = "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><URLBase>http://10.0.0.9/</URLBase>"
        + deviceXml("d", "uuid:1", services) + "</root>";
    auto device = load(document);
    ASSERT_EQ(RemoteDevice::DeviceUsable, device->getState());

    struct Case {
        const char* id;
        const char* scpd;
        const char* control;
        const char* event;
    };
    // For b the event URL is expected without ":80", since the default port is left out of the
    // text.
    const Case cases[] = {
        {"a", "http://10.0.0.2:49152/dev/scpd.xml", "http://10.0.0.2:49152/dev/ctl",
         "http://10.0.0.2:49152/dev/evt/sub"},
        {"b", "http://10.0.0.2:49152/cds/scpd.xml", "http://10.0.0.3/ctl", "http://10.0.0.4:80/evt"},
    };
    for (const auto& c : cases) {
        // The caller owns the description it gets back, hence the unique_ptr.
        std::unique_ptr<ServiceDescription> service(device->findServiceById(c.id));
        ASSERT_TRUE(service != nullptr) << c.id;
        EXPECT_EQ(c.scpd, service->SCPDURL.toString()) << c.id;
        EXPECT_EQ(c.control, service->controlURL.toString()) << c.id;
        EXPECT_EQ(c.event, service->eventSubURL.toString()) << c.id;
    }
    // A service without SCPDURL is dropped.
    EXPECT_EQ(nullptr, device->findServiceById("c"));
    // getServices fills the vector with objects that the caller must delete, as the loop below
    // does.
    std::vector<ServiceDescription*> all;
    device->getServices(all);
    EXPECT_EQ(2u, all.size());
    for (auto* s : all) {
        delete s;
    }
}

// With the host rule, a service naming a URL anywhere but on the location's
// host is left out, in embedded devices too; a device left without any
// service fails.
TEST(RemoteDeviceTest, ServicesNamingOtherHostsAreLeftOutWithTheHostRule)
{
    PeerHostRule peers;
    peers.addOwnAddress("10.0.0.1");
    // One bad URL of the three is enough to lose a service. "other-port" stays, because the host
    // counts and not the port, while "no-port" goes although its control URL names the right host:
    // it gives no port at all.
    const std::string services =
        serviceXml("urn:x:service:A:1", "relative") +
        serviceXml("urn:x:service:A:1", "other-port", "http://10.0.0.2:8080/scpd.xml", "http://10.0.0.2:8080/ctl",
                   "http://10.0.0.2:8080/evt") +
        serviceXml("urn:x:service:A:1", "loopback", "scpd.xml", "http://127.0.0.1:9412/ctl", "/evt") +
        serviceXml("urn:x:service:A:1", "own", "scpd.xml", "/ctl", "http://10.0.0.1:49101/evt") +
        serviceXml("urn:x:service:A:1", "foreign", "http://10.0.0.3:49152/scpd.xml", "/ctl", "/evt") +
        serviceXml("urn:x:service:A:1", "no-port", "scpd.xml", "http://10.0.0.2/ctl", "/evt");
    const std::string embedded = deviceXml(
        "e", "uuid:e", serviceXml("urn:x:service:B:1", "embedded-foreign", "scpd.xml", "//10.0.0.5:80/ctl", "/evt"));
    // Built directly because load() passes no host rule.
    RemoteDevice device(1, 1000, kRemoteLocation, 1);
    ASSERT_TRUE(device.loadDescription(view(rootXml(deviceXml("d", "uuid:1", services, embedded))), &peers));
    ASSERT_EQ(RemoteDevice::DeviceUsable, device.getState());
    std::vector<ServiceDescription*> kept;
    device.getServices(kept);
    std::vector<std::string> ids;
    for (auto* service : kept) {
        ids.push_back(service->serviceId);
        delete service;
    }
    // The kept services come in document order.
    EXPECT_EQ((std::vector<std::string>{"relative", "other-port"}), ids);
    ASSERT_EQ(1u, device.getEmbeddedDeviceCount());
    // Only the service is left out; the embedded record itself remains.
    EXPECT_EQ(nullptr, device.getEmbeddedDevice(0)->findServiceById("embedded-foreign"));

    RemoteDevice refused(2, 1000, kRemoteLocation, 1);
    // No service of its own and a refused one below: the document is accepted, but the record has
    // nothing to offer and fails.
    ASSERT_TRUE(refused.loadDescription(view(rootXml(deviceXml("d", "uuid:2", "", embedded))), &peers));
    EXPECT_EQ(RemoteDevice::DeviceFailed, refused.getState());
}

TEST(RemoteDeviceTest, IncompleteServicesAreDropped)
{
    struct Case {
        const char* what;
        std::string service;
    };
    // Each row empties one field of an otherwise complete service. It is the only service of the
    // device, so dropping it shows as a failed record.
    const Case cases[] = {
        {"no eventSubURL", serviceXml("urn:x:service:A:1", "a", "s", "c", "")},
        {"no controlURL", serviceXml("urn:x:service:A:1", "a", "s", "", "e")},
        {"no serviceType", serviceXml("", "a")},
        {"no serviceId", serviceXml("urn:x:service:A:1", "")},
    };
    for (const auto& c : cases) {
        auto device = load(rootXml(deviceXml("d", "uuid:1", c.service)));
        EXPECT_EQ(RemoteDevice::DeviceFailed, device->getState()) << c.what;
    }
    // A location without authority gives URLs without one.
    RemoteDevice device(1, 1000, "relative/desc.xml", 1);
    device.loadDescription(view(rootXml(deviceXml("d", "uuid:1", contentDirectory()))));
    EXPECT_EQ(RemoteDevice::DeviceFailed, device.getState());
}

TEST(RemoteDeviceTest, UnusableDocumentsFail)
{
    // No text, no XML, a foreign root namespace, and a sound document without any service.
    const std::string documents[] = {
        "",
        "not xml at all",
        "<root xmlns=\"urn:other\">" + deviceXml("d", "uuid:1", contentDirectory()) + "</root>",
        rootXml(deviceXml("d", "uuid:1", "")),
    };
    for (const auto& document : documents) {
        auto device = load(document);
        EXPECT_EQ(RemoteDevice::DeviceFailed, device->getState()) << document;
        // The third document does contain a ContentDirectory, so this also shows that nothing is
        // taken from a foreign namespace.
        EXPECT_EQ(nullptr, device->findService("urn:schemas-upnp-org:service:ContentDirectory:1"));
    }
}

TEST(RemoteDeviceTest, DocumentWithoutNamespaceIsReadAsDevice10)
{
    // A missing namespace is tolerated, whereas a wrong one such as "urn:other" makes the record
    // fail.
    auto device = load("<root>" + deviceXml("plain", "uuid:1", contentDirectory()) + "</root>");
    EXPECT_EQ(RemoteDevice::DeviceUsable, device->getState());
    EXPECT_EQ("plain", property(*device, "friendlyName"));
}

TEST(RemoteDeviceTest, TruncatedDocumentKeepsWhatWasRead)
{
    std::string full = rootXml(deviceXml("cut", "uuid:1", contentDirectory() + serviceXml("urn:x:s:B:1", "b")));
    // Cuts inside the second service, just before the value of its type. The first service is
    // complete by then and is enough to make the record usable.
    auto device = load(full.substr(0, full.find("urn:x:s:B:1")));
    EXPECT_EQ(RemoteDevice::DeviceUsable, device->getState());
    EXPECT_EQ("cut", property(*device, "friendlyName"));
    std::unique_ptr<ServiceDescription> b(device->findServiceById("b"));
    EXPECT_EQ(nullptr, b);
}

TEST(RemoteDeviceTest, Properties)
{
    std::string document =
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
        "<device><friendlyName>first</friendlyName><friendlyName> second </friendlyName>"
        "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC><iconList><icon><url>/i.png</url></icon></iconList>"
        "<serviceList>"
        + contentDirectory(4) + "</serviceList></device></root>";
    auto device = load(document);
    // When an element is repeated the last one counts, and the blanks around " second " are
    // trimmed.
    EXPECT_EQ("second", property(*device, "friendlyName"));
    // Property names are case-sensitive.
    EXPECT_EQ("<none>", property(*device, "FriendlyName"));
    // Elements outside the device namespace are filed under their namespace, a '#' and the local
    // name.
    EXPECT_EQ("DMS-1.50", property(*device, "urn:schemas-dlna-org:device-1-0#X_DLNADOC"));
    // An element that holds other elements is no property, and neither is one nested deeper, such
    // as the icon's url.
    EXPECT_EQ("<none>", property(*device, "iconList"));
    EXPECT_EQ("<none>", property(*device, "url"));
}

TEST(RemoteDeviceTest, FindServiceByCompatibleType)
{
    auto device = load(rootXml(deviceXml("d", "uuid:1", contentDirectory(4))));
    // A service of version 4 satisfies a request for version 1. A request for 5 finds nothing, nor
    // does one without a version.
    std::unique_ptr<ServiceDescription> v1(device->findService("urn:schemas-upnp-org:service:ContentDirectory:1"));
    ASSERT_TRUE(v1 != nullptr);
    EXPECT_EQ("urn:schemas-upnp-org:service:ContentDirectory:4", v1->serviceType);
    EXPECT_EQ(nullptr, device->findService("urn:schemas-upnp-org:service:ContentDirectory:5"));
    EXPECT_EQ(nullptr, device->findService("urn:schemas-upnp-org:service:ContentDirectory"));
    // A record that is already usable refuses a second description and keeps its old values.
    EXPECT_FALSE(device->loadDescription(view(rootXml(deviceXml("other", "uuid:2", contentDirectory())))));
    EXPECT_EQ("d", property(*device, "friendlyName"));
    // Marking a duplicate takes the record out of use: both lookups that worked before now find
    // nothing.
    EXPECT_TRUE(device->markDuplicate());
    EXPECT_EQ(nullptr, device->findService("urn:schemas-upnp-org:service:ContentDirectory:1"));
    EXPECT_EQ(nullptr, device->findServiceById("urn:upnp-org:serviceId:ContentDirectory"));
}

TEST(RemoteDeviceTest, EmbeddedDeviceWithTheOnlyServiceMakesTheRecordUsable)
{
    auto device = load(rootXml(deviceXml("root", "uuid:r", "", deviceXml("child", "uuid:c", contentDirectory()))));
    EXPECT_EQ(RemoteDevice::DeviceUsable, device->getState());
    ASSERT_EQ(1u, device->getEmbeddedDeviceCount());
    RemoteDevice* child = device->getEmbeddedDevice(0);
    EXPECT_EQ(RemoteDevice::DeviceUsable, child->getState());
    // An embedded device takes over the location of its root, and its key stays 0 until assignKeys
    // is called.
    EXPECT_EQ(kRemoteLocation, child->getLocation());
    EXPECT_EQ(0u, child->getKey());
    // The lookup does not descend; the service has to be asked for on the device that owns it.
    EXPECT_EQ(nullptr, device->findServiceById("urn:upnp-org:serviceId:ContentDirectory"));
    std::unique_ptr<ServiceDescription> own(child->findServiceById("urn:upnp-org:serviceId:ContentDirectory"));
    EXPECT_NE(nullptr, own);
    // An index past the end gives null.
    EXPECT_EQ(nullptr, device->getEmbeddedDevice(1));
}

TEST(RemoteDeviceTest, EmbeddedDeviceLimits)
{
    std::string sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen += deviceXml("e" + std::to_string(i), "uuid:e" + std::to_string(i), contentDirectory());
    }
    auto wide = load(rootXml(deviceXml("root", "uuid:r", "", sixteen)));
    // At most 15 embedded devices are kept, so e0 to e14 stay and e15 is dropped.
    EXPECT_EQ(15u, wide->getEmbeddedDeviceCount());
    EXPECT_EQ("e14", property(*wide->getEmbeddedDevice(14), "friendlyName"));

    // Sixteen spread over two levels: the budget is shared.
    std::string nested = deviceXml("n", "uuid:n", "", sixteen.substr(0, sixteen.find("<device><friendlyName>e15")));
    auto deep =
        load(rootXml(deviceXml("root", "uuid:r", contentDirectory(), nested + deviceXml("last", "uuid:l", ""))));
    // The budget is spent in document order, going down first: n takes 1 and e0 to e13 take 14,
    // which makes 15. Nothing is left for e14 or for "last", although "last" sits directly below
    // the root.
    EXPECT_EQ(1u, deep->getEmbeddedDeviceCount());
    EXPECT_EQ(14u, deep->getEmbeddedDevice(0)->getEmbeddedDeviceCount());

    // Built from the inside out, giving six levels below the root.
    std::string chain = deviceXml("level6", "uuid:6", contentDirectory());
    for (int level = 5; level >= 1; --level) {
        chain = deviceXml("level" + std::to_string(level), "uuid:" + std::to_string(level), "", chain);
    }
    auto chained = load(rootXml(deviceXml("root", "uuid:r", contentDirectory(), chain)));
    // Nesting stops after five levels, so level6 is not there.
    EXPECT_EQ(5, nestingDepth(chained.get()));
}

TEST(RemoteDeviceTest, FailureAccount)
{
    auto device = load(rootXml(deviceXml("root", "uuid:r", contentDirectory(), deviceXml("c", "uuid:c", ""))));
    // Failures add up by weight. Two of 21846 make 43692, which the record survives; a third would
    // make 65538, which it does not.
    EXPECT_FALSE(device->addFailure(21846));
    EXPECT_FALSE(device->addFailure(21846));
    // Sets the sum back to zero, so the next two are again too few. It returns false here, with
    // the record still usable.
    EXPECT_FALSE(device->resetFailures());
    EXPECT_FALSE(device->addFailure(21846));
    EXPECT_FALSE(device->addFailure(21846));
    EXPECT_EQ(RemoteDevice::DeviceUsable, device->getState());
    // True is returned once, by the call that makes the record fail. The same call on the failed
    // record below returns false.
    EXPECT_TRUE(device->addFailure(21846));
    EXPECT_EQ(RemoteDevice::DeviceFailed, device->getState());
    // The failure of the root carries over to its embedded devices.
    EXPECT_EQ(RemoteDevice::DeviceFailed, device->getEmbeddedDevice(0)->getState());
    EXPECT_FALSE(device->addFailure(21846));

    auto huge = load(rootXml(deviceXml("root", "uuid:r", contentDirectory())));
    EXPECT_FALSE(huge->addFailure(60000));
    // The sum must not wrap: in 32 bits, 60000 + 4294967295 would come out as 59999 and pass for
    // harmless.
    EXPECT_TRUE(huge->addFailure(UINT32_MAX));
}

TEST(RemoteDeviceTest, ExpiryAndRevival)
{
    RemoteDevice device(7, 1000, kRemoteLocation, 3);
    device.setUdn("uuid:announced");
    // The record was created with a lifetime of 1000. 999 leaves 1, and the next call uses it up
    // and reports the change.
    EXPECT_FALSE(device.advanceTime(999));
    EXPECT_TRUE(device.advanceTime(1));
    EXPECT_EQ(RemoteDevice::DeviceGone, device.getState());
    // A record that is gone reports no second change, neither by time nor by markGone.
    EXPECT_FALSE(device.advanceTime(1));
    EXPECT_FALSE(device.markGone());

    // True means that a gone record was revived: its generation goes up and it starts over as new,
    // without the UDN from before.
    EXPECT_TRUE(device.refresh(5000));
    EXPECT_EQ(1u, device.getGeneration());
    EXPECT_EQ(RemoteDevice::DeviceNew, device.getState());
    EXPECT_EQ("<none>", property(device, "UDN"));
    // On a live record refresh merely renews the lifetime: it returns false and the generation
    // stays at 1.
    EXPECT_FALSE(device.refresh(5000));
    EXPECT_EQ(1u, device.getGeneration());
    // The full 5000 counts again from the refresh.
    EXPECT_FALSE(device.advanceTime(4999));
    EXPECT_TRUE(device.advanceTime(1));
}

TEST(RemoteDeviceTest, RevivedRecordReusesItsEmbeddedRecords)
{
    auto device = load(rootXml(deviceXml("root", "uuid:r", contentDirectory(),
                                         deviceXml("a", "uuid:a", "") + deviceXml("b", "uuid:b", ""))));
    // Numbers the root and then its embedded devices from the given key: 1, 2 and 3. The result is
    // the number of records, not the last key, as the later call starting at 3 also returns 3.
    EXPECT_EQ(3u, device->assignKeys(1));
    // This pointer is kept across the revival on purpose: embedded records are reused, not
    // replaced, so it must stay valid.
    RemoteDevice* a = device->getEmbeddedDevice(0);
    EXPECT_EQ(2u, a->getKey());
    EXPECT_EQ(3u, device->getEmbeddedDevice(1)->getKey());
    // Properties of the parent that the child lacks are passed down.
    EXPECT_EQ("a", property(*a, "friendlyName"));

    // Going away and coming back both reach the embedded records.
    EXPECT_TRUE(device->markGone());
    EXPECT_EQ(RemoteDevice::DeviceGone, a->getState());
    EXPECT_TRUE(device->refresh(1000));
    EXPECT_EQ(1u, a->getGeneration());
    EXPECT_EQ(RemoteDevice::DeviceNew, a->getState());
    // Revival drops the old services, so the record offers none until a new description is loaded.
    EXPECT_EQ(nullptr, device->findServiceById("urn:upnp-org:serviceId:ContentDirectory"));

    // The new document has one embedded device: the second record stays new.
    EXPECT_TRUE(device->loadDescription(view(rootXml(deviceXml("root2", "uuid:r", contentDirectory(),
                                                             deviceXml("a2", "uuid:a", ""))))));
    // The surplus record still counts, so callers must look at the state of an embedded device and
    // not rely on the count.
    EXPECT_EQ(2u, device->getEmbeddedDeviceCount());
    EXPECT_EQ(a, device->getEmbeddedDevice(0));
    EXPECT_EQ("a2", property(*a, "friendlyName"));
    EXPECT_EQ(RemoteDevice::DeviceUsable, a->getState());
    EXPECT_EQ(RemoteDevice::DeviceNew, device->getEmbeddedDevice(1)->getState());
    // The surplus record gets a key too.
    EXPECT_EQ(3u, device->assignKeys(3));

    // Services of a surplus record from an earlier life do not count.
    auto again = load(rootXml(
        deviceXml("r", "uuid:r", "", deviceXml("a", "uuid:a", "") + deviceXml("b", "uuid:b", contentDirectory()))));
    EXPECT_TRUE(again->markGone());
    EXPECT_TRUE(again->refresh(1000));
    EXPECT_TRUE(again->loadDescription(view(rootXml(deviceXml("r", "uuid:r", "", deviceXml("a", "uuid:a", ""))))));
    // b had the only service in the first life, and the new document does not mention b. Its old
    // service must not make the root usable.
    EXPECT_EQ(RemoteDevice::DeviceFailed, again->getState());
}

TEST(RemoteDeviceTest, UdnFromAnnouncementOnlyWhileNew)
{
    RemoteDevice device(1, 1000, kRemoteLocation, 1);
    // An empty UDN is ignored and does not block the one set next.
    device.setUdn("");
    EXPECT_EQ("<none>", property(device, "UDN"));
    device.setUdn("uuid:first");
    // The first announced UDN stays; a later announcement does not replace it.
    device.setUdn("uuid:second");
    EXPECT_EQ("uuid:first", property(device, "UDN"));
    device.loadDescription(view(rootXml(deviceXml("d", "uuid:described", contentDirectory()))));
    // The description has precedence over the announcement.
    EXPECT_EQ("uuid:described", property(device, "UDN"));
    // Once described, the record is no longer new, and announcements cannot change its UDN.
    device.setUdn("uuid:later");
    EXPECT_EQ("uuid:described", property(device, "UDN"));
}

}
