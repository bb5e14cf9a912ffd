#include "reader/ReaderProfile.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <system_error>

#include "foundation/AppUtils.h"
#include "foundation/Logger.h"
#include "reader/ReaderSchemeHandler.h"
#include "reader/ReaderWebStorage.h"

namespace tallowmere {

ReaderProfile& ReaderProfile::shared() {
    static ReaderProfile* profiles = new ReaderProfile(qApp);
    return *profiles;
}

ReaderProfile::ReaderProfile(QObject* parent) : QObject(parent) {}

QWebEngineProfile* ReaderProfile::current() {
    if (!profile_) {
        // The folders given up before go while no profile has them open.
        ReaderWebStorage::prepareAtStart();
        folder_ = ReaderWebStorage::folderInUse();
        profile_ = makeProfile();
    }
    return profile_;
}

ReaderSchemeHandler* ReaderProfile::schemeHandler() {
    if (!schemeHandler_) schemeHandler_ = new ReaderSchemeHandler(this);
    return schemeHandler_;
}

QWebEngineProfile* ReaderProfile::makeProfile() {
    // A name of its own for each, as no two profiles share their storage.
    const QString name = generation_ == 0 ? QStringLiteral("Reader") : QStringLiteral("Reader-%1").arg(generation_);
    ++generation_;
    auto* made = new QWebEngineProfile(name, this);
    made->setPersistentStoragePath(QString::fromStdString(folder_.string()));
    made->setCachePath(QString::fromStdString(ReaderWebStorage::cacheFolder(folder_).string()));
    made->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    made->setHttpUserAgent(made->httpUserAgent() + QLatin1Char(' ') + QString::fromStdString(AppUtils::appName()));
    // A page never reads local files, and opens no window by itself.
    made->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    made->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // An address the engine cannot show itself (mailto:, or a form's smb:)
    // goes to the desktop only when the page's navigation check lets it,
    // which refuses all but the user's links. Refusing such schemes here
    // instead would skip that check and silence clicked mail links too.
    made->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    made->installUrlSchemeHandler(ReaderSchemeHandler::scheme, schemeHandler());
    return made;
}

void ReaderProfile::adopt(QWebEnginePage* page) {
    QWebEngineProfile* profile = page->profile();
    ++pages_[profile];
    connect(page, &QObject::destroyed, this, [this, profile] { pageGone(profile); });
}

std::filesystem::path ReaderProfile::renew() {
    QWebEngineProfile* old = current();
    const std::filesystem::path oldFolder = folder_;
    folder_ = ReaderWebStorage::freshFolder();
    if (!ReaderWebStorage::recordInUse(folder_)) {
        Logger::warning([] { return std::string("the new web storage folder could not be recorded; the old one is emptied at the next start"); });
        ReaderWebStorage::scheduleRemovalAtNextStart();
    }
    profile_ = makeProfile();
    retired_[old] = oldFolder;
    Q_EMIT renewed();
    // The reader's pages went while the signal was handled; others keep it for now.
    if (retired_.count(old) && pages_[old] == 0) release(old);
    return oldFolder;
}

void ReaderProfile::pageGone(QWebEngineProfile* profile) {
    if (--pages_[profile] > 0 || !retired_.count(profile)) return;
    release(profile);
}

// The profile goes once the event loop runs again, after whatever its last
// page still had queued; with it the engine lets go of its folder.
void ReaderProfile::release(QWebEngineProfile* profile) {
    const std::filesystem::path folder = retired_[profile];
    retired_.erase(profile);
    pages_.erase(profile);
    QTimer::singleShot(0, this, [this, profile, folder] {
        delete profile;
        sweep(folder, 0, 0);
    });
}

void ReaderProfile::sweep(const std::filesystem::path& folder, int quietChecks, int checks) {
    std::error_code error;
    if (std::filesystem::exists(folder, error)) {
        ReaderWebStorage::removeFolder(folder);
        quietChecks = 0;
    } else {
        ++quietChecks;
    }
    if (quietChecks >= releaseQuietChecks || checks + 1 >= releaseMostChecks) {
        Q_EMIT folderReleased(folder);
        return;
    }
    QTimer::singleShot(releaseCheckInterval, this,
                       [this, folder, quietChecks, checks] { sweep(folder, quietChecks, checks + 1); });
}

}  // namespace tallowmere
