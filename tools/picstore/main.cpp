// picstore: the picture store service on a slot table, with one request made
// as the HMI makes it and the store's answer printed:
//
//   picstore [--dir DIR] [--root DIR]... COMMAND
//     import CONTEXT PICTURE          -> result R LOCATOR    ("-" for none)
//     ref LOCATOR +1|-1               -> refcount N          (or "no slot")
//     delete [--context N] LOCATOR... -> deleted LOCATOR ... then count N
//     delete-all CONTEXT              -> deleted LOCATOR ... then count N
//     reset                           -> reset R
//     list                            -> SLOT REFCOUNT ID GENERATION LOCATOR per used slot
//
// DIR is the store folder (default the unit's, below QRN_ROOT), made when
// missing. Every --root is a mounted media root from which pictures may be
// imported; without one, the imported PICTURE's own folder is. The store's
// own log lines (blue) go to standard output too. Exit 0 on success, 1 on a
// failed or refused answer, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/picturestore/GenerationPrefix.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "app/picturestore/StoredPicture.h"
#include "common/dispatch/TransmissionController.h"
#include "common/utils/MountedMediaRoots.h"
#include "common/utils/Paths.h"
#include "tools/common/Help.h"
#include "tools/picstore/AnswerRecorder.h"

namespace {

using qrn::halden2::hmi::dsi::global::ResourceLocator;
using qrn::halden2::hmi::dsi::picturestore::ResourceLocatorList;
using qrn::halden2::hmi::dsi::picturestore::ResourceLocatorPtr;
using qrn::halden2::picturestore::PictureManager;
using qrn::halden2::picturestore::PictureStoreImpl;

const int ANSWER_TIMEOUT_MS = 60000;
// Any device id of the tools' own: the roots given on the command line.
const int ROOT_DEVICE = 7;

const char USAGE[] =
    "usage: picstore [--dir DIR] [--root DIR]... COMMAND\n"
    "  import CONTEXT PICTURE            prints 'result R LOCATOR'\n"
    "  ref LOCATOR +1|-1                 prints 'refcount N' or 'no slot'\n"
    "  delete [--context N] LOCATOR...   prints 'deleted LOCATOR' per deleted picture, then 'count N'\n"
    "  delete-all CONTEXT                as delete, for every picture of the context\n"
    "  reset                             prints 'reset R'\n"
    "  list                              prints 'SLOT REFCOUNT ID GENERATION LOCATOR' per used slot\n"
    "  Exit 0 on success, 1 on a failed answer, 2 on a bad command line.\n";

int usage()
{
    std::fputs(USAGE, stderr);
    return 2;
}

bool parseInt(const std::string& text, int32_t& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

ResourceLocatorPtr locator(const std::string& text)
{
    ResourceLocatorPtr l(new ResourceLocator());
    l->locator.reset(new std::string(text));
    return l;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Runs the main thread's dispatch until the store's worker handed back the
// one action the request queued.
void waitForWorker()
{
    qrn::common::dispatch::TransmissionController::waitForTransmission(ANSWER_TIMEOUT_MS);
}

int printAnswers(qrn::tools::AnswerRecorder& answers)
{
    waitForWorker();
    const std::vector<std::string> lines = answers.waitForAnswers(1, ANSWER_TIMEOUT_MS);
    if (lines.empty()) {
        std::puts("no answer");
        return 1;
    }
    int status = 0;
    for (const std::string& line : lines) {
        std::puts(line.c_str());
        if ((line.compare(0, 7, "result ") == 0 && line.compare(0, 9, "result 0 ") != 0) ||
            (line.compare(0, 6, "reset ") == 0 && line != "reset 0")) {
            status = 1;
        }
    }
    return status;
}

void list(const PictureManager& slots)
{
    for (int32_t slot = slots.findFirstUsed(); slot >= 0; slot = slots.findNextUsed(slot)) {
        std::printf("%d %d %d %d %s\n", slot, slots.getReferenceCounter(slot), slots.getId(slot),
                    slots.getGeneration(slot), qrn::halden2::picturestore::addGenerationPrefix(
                                                   slots.slotPath(slot), slots.getGeneration(slot)).c_str());
    }
}

int run(const std::string& dir, const std::vector<std::string>& args)
{
    PictureManager slots(dir, PictureManager::STORE_SLOTS);
    const std::string& command = args[0];
    if (command == "list") {
        if (args.size() != 1) {
            return usage();
        }
        list(slots);
        return 0;
    }
    qrn::tools::AnswerRecorder answers;
    PictureStoreImpl store(&slots, &answers);
    store.start();
    int32_t number = 0;
    if (command == "import" && args.size() == 3 && parseInt(args[1], number)) {
        store.importPicture(number, locator(args[2]), false);
        return printAnswers(answers);
    }
    if (command == "ref" && args.size() == 3 && (args[2] == "+1" || args[2] == "-1")) {
        const ResourceLocatorPtr picture = locator(args[1]);
        const int32_t slot = qrn::halden2::picturestore::storedSlot(slots, picture);
        if (args[2] == "+1") {
            store.increaseRefCounter(picture, 0);
        } else {
            store.decreaseRefCounter(picture, 0);
        }
        waitForWorker();
        if (slot < 0) {
            std::puts("no slot");
            return 1;
        }
        std::printf("refcount %d\n", slots.getReferenceCounter(slot));
        return 0;
    }
    if (command == "delete-all" && args.size() == 2 && parseInt(args[1], number)) {
        store.deleteAllPictures(number, false);
        return printAnswers(answers);
    }
    if (command == "delete") {
        size_t first = 1;
        bool byContext = false;
        if (args.size() >= 3 && args[1] == "--context") {
            if (!parseInt(args[2], number)) {
                return usage();
            }
            byContext = true;
            first = 3;
        }
        ResourceLocatorList pictures(new std::vector<ResourceLocatorPtr>());
        for (size_t i = first; i < args.size(); ++i) {
            pictures->push_back(locator(args[i]));
        }
        if (byContext) {
            store.deletePicturesFromContext(number, pictures, false);
        } else {
            store.deletePictures(pictures, false);
        }
        return printAnswers(answers);
    }
    if (command == "reset" && args.size() == 1) {
        store.resetToFactorySettings();
        return printAnswers(answers);
    }
    return usage();
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::string dir = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::PICTURE_STORE);
    std::vector<std::string> roots;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dir") {
            dir = argv[i + 1];
        } else if (option == "--root") {
            roots.push_back(argv[i + 1]);
        } else {
            break;
        }
    }
    if (i >= argc) {
        return usage();
    }
    const std::vector<std::string> args(argv + i, argv + argc);
    if (roots.empty() && args[0] == "import" && args.size() == 3) {
        roots.push_back(folderOf(qrn::halden2::picturestore::stripGenerationPrefix(args[2])));
    }
    qrn::common::utils::MountedMediaRoots::set(ROOT_DEVICE, roots);
    if (!qrn::common::utils::Paths::makeDirectories(dir)) {
        std::fprintf(stderr, "picstore: cannot make %s\n", dir.c_str());
        return 1;
    }
    try {
        return run(dir, args);
    } catch (const qrn::halden2::hmi::dsi::base::AsyncException& e) {
        std::printf("refused %d %s\n", e.getCode(), e.getMessage().c_str());
        return 1;
    }
}
