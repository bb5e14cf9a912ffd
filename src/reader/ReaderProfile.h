#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <map>

class QWebEnginePage;
class QWebEngineProfile;

namespace tallowmere {

class ReaderSchemeHandler;

// The persistent web profile every reader shares (its disk cache serves pages
// already read), made on first use in the folder recorded for it.
//
// The web engine cannot drop a running profile's local storage, IndexedDB or
// service workers: renewing hands the reader a new profile in a new, empty
// folder. The pages of the old one must then be made again on the new one;
// the old profile goes once the last of its pages has gone, and its folder
// with it.
class ReaderProfile : public QObject {
    Q_OBJECT
public:
    // The engine writes a profile's last files (its network state, the
    // cache's index) on threads of its own after the profile has gone: the
    // folder counts as released once it has stayed away for `releaseQuietChecks`
    // looks in a row, `releaseCheckInterval` apart, or after `releaseMostChecks`.
    static constexpr int releaseCheckInterval = 100;  // milliseconds
    static constexpr int releaseQuietChecks = 5;
    static constexpr int releaseMostChecks = 30;

    static ReaderProfile& shared();

    QWebEngineProfile* current();
    // Serves the built pages of every profile, so that a page made again still finds them.
    ReaderSchemeHandler* schemeHandler();

    // A reader page on the current profile: the profile stays while the page does.
    void adopt(QWebEnginePage* page);
    // Returns the folder given up; it is removed once the engine lets go of it,
    // else at the next start.
    std::filesystem::path renew();

Q_SIGNALS:
    // The pages on the profile before must be made again on `current()`.
    void renewed();
    // The engine let go of the folder of a profile given up, and it was removed
    // (what could not go, or what the engine still writes, goes at the next start).
    void folderReleased(const std::filesystem::path& folder);

private:
    explicit ReaderProfile(QObject* parent);

    QWebEngineProfile* makeProfile();
    void pageGone(QWebEngineProfile* profile);
    void release(QWebEngineProfile* profile);
    void sweep(const std::filesystem::path& folder, int quietChecks, int checks);

    QWebEngineProfile* profile_ = nullptr;
    std::filesystem::path folder_;
    unsigned generation_ = 0;
    ReaderSchemeHandler* schemeHandler_ = nullptr;
    std::map<QWebEngineProfile*, int> pages_;
    // The profiles given up that still have pages, with their folders.
    std::map<QWebEngineProfile*, std::filesystem::path> retired_;
};

}  // namespace tallowmere
