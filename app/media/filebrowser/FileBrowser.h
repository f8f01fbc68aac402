// The listing model of one file browser instance: the folder it shows, the
// file extensions it admits, the sorted listing of that folder with a
// selection mark on every entry, and the state of the background read that
// produces the listing. FileBrowserImpl owns ten of them and calls every
// operation with its mutex held; only Reader::run runs on the file browser's
// worker thread, on copies taken by startReading, and its results are taken
// over by handleActionComplete on the thread that receives the worker's
// result.
//
// The folder must lie inside a mounted medium: the reader confines it with
// MountedMediaRoots and opens it through it (a folder swapped for a link out
// of its medium in between is refused), and leaves out symbolic links whose
// target lies outside every mounted medium.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/i18n/sort/SortCollator.h"
#include "common/props/Uncopyable.h"
#include "common/system/Runnable.h"

namespace qrn { namespace halden2 { namespace media { namespace filebrowser {

class FileBrowser : private qrn::common::props::Uncopyable {
public:
    typedef qrn::hmi::i18n::sort::SortCollator::Ref CollatorRef;

    struct Entry {
        std::string name;   // without the folder path
        bool selected = false;
        bool isDirectory = false;
        int64_t size = 0;
        int64_t fileId = 0;   // the file serial number
    };
    typedef std::vector<Entry*> EntryList;

    enum State { Idle = 0, Stale = 1, Reading = 2 };

    // At most this many admitted entries are read of one folder.
    static constexpr size_t MAX_ENTRIES = 1000;

    // Reads one folder on the worker thread; touches only its own fields.
    class Reader : public qrn::common::system::Runnable {
    public:
        Reader() = default;
        ~Reader() override;
        void run() override;

    private:
        friend class FileBrowser;

        void readFolder(const std::string& folder);
        bool admits(const std::string& name) const;
        void sortResults();
        void clearResults();

        std::string m_Path;
        std::vector<std::string> m_Extensions;
        EntryList m_Results;
        CollatorRef m_Collator;
    };

    FileBrowser() = default;
    ~FileBrowser();

    void setFolder(const std::string& path);
    void reset();
    void invalidate();
    void addExtension(const std::string& extension);
    void clearExtensions();
    void setCollator(const CollatorRef& collator) { m_Collator = collator; }

    // The reader with copies of folder, extensions and collator when the
    // listing is stale; null otherwise.
    qrn::common::system::Runnable* startReading();
    void handleActionComplete(qrn::common::system::Runnable* action);

    bool isOpen() const { return m_Open; }
    bool isIdle() const { return m_State == Idle; }
    State getState() const { return m_State; }
    const std::string& getPath() const { return m_Path; }
    size_t getEntryCount() const { return m_Entries.size(); }
    Entry* getEntry(size_t index) const { return m_Entries[index]; }
    Entry* findEntry(const std::string& name) const;
    size_t getSelectedCount() const;
    void selectAllFiles(bool selected);
    void invertFileSelection();
    void copySelection(const FileBrowser& source);

    // True when the extension text (after the last dot of the name) equals
    // one of `extensions` ignoring case; names without a dot never match.
    static bool matchesExtension(const std::string& name, const std::vector<std::string>& extensions);

private:
    static void clearEntries(EntryList& entries);

    bool m_Open = false;
    State m_State = Idle;
    std::string m_Path;
    std::vector<std::string> m_Extensions;
    EntryList m_Entries;
    Reader m_Reader;
    CollatorRef m_Collator;
};

}}}}
