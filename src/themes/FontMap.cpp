/*
 * Maps the font names the themes use to faces bundled in the application's resources, and serves
 * them both as QFont objects and as raw file bytes for the web engine. The shared instance
 * registers each distinct bundled file with QFontDatabase when it is built, and remembers which
 * files loaded. font() builds a mapped face only when its file is among those, and otherwise falls
 * back to the table's first row. fileData() resolves a custom or bundled file name, then reads the
 * web form of that file.
 */
#include "themes/FontMap.h"

#include <QFile>
#include <QFontDatabase>
#include <algorithm>
#include <array>
#include <utility>

#include "foundation/Logger.h"

namespace tallowmere {

namespace {

constexpr const char* kFontsPrefix = ":/fonts/";

// Name of the themes → bundled face. The Avenir families become Lato (and
// Roboto Condensed for the condensed cut); each custom family becomes a face
// of a similar character.
std::vector<FontFace> mappedFaces() {
    // Row order matters: the first row is the default face, face() returns the first row whose
    // name matches, and names() lists the rows in this order.
    return {
        {"AvenirNext-Regular", "Lato-Regular.ttf", "Lato", "", QFont::Normal, QFont::Unstretched},
        {"AvenirNext-DemiBold", "Lato-Semibold.ttf", "Lato", "", QFont::DemiBold, QFont::Unstretched},
        {"AvenirNext-Bold", "Lato-Bold.ttf", "Lato", "", QFont::Bold, QFont::Unstretched},
        {"Avenir Light", "Lato-Light.ttf", "Lato", "", QFont::Light, QFont::Unstretched},
        {"AvenirNextCondensed-Medium", "RobotoCondensed-Medium.ttf", "Roboto Condensed", "", QFont::Medium,
         QFont::Unstretched},
        {"Oranienbaum", "SolideMirageEtroit.otf", "Solide Mirage", "Etroit", QFont::Normal, QFont::Unstretched},
        {"Worcestershire_Sauce-Regular", "LobsterTwo-Regular.otf", "Lobster Two", "", QFont::Normal,
         QFont::Unstretched},
        {"BodoniXT", "OldStandard-Regular.ttf", "Old Standard TT", "", QFont::Normal, QFont::Unstretched},
        {"OstrichSans-Heavy", "BebasNeue-Bold.otf", "Bebas Neue", "", QFont::Bold, QFont::Unstretched},
    };
}

// Custom font file of the themes → bundled file.
constexpr std::array<std::pair<std::string_view, const char*>, 4> kCustomFiles{{
    {"Oranienbaum.ttf", "SolideMirageEtroit.otf"},
    {"Worcestershire_Sauce-Regular.ttf", "LobsterTwo-Regular.otf"},
    {"BodoniXT.ttf", "OldStandard-Regular.ttf"},
    {"OstrichSans-Heavy.otf", "BebasNeue-Bold.otf"},
}};

// The web engine reads a bundled CFF face in its TrueType form, made by the build.
QString webFile(const QString& bundled) {
    // Only names ending in .otf change: "BebasNeue-Bold.otf" loses its four-character extension
    // and becomes "web/BebasNeue-Bold.ttf", while a .ttf name passes through as is.
    if (!bundled.endsWith(QLatin1String(".otf"))) return bundled;
    return QStringLiteral("web/") + bundled.chopped(4) + QStringLiteral(".ttf");
}

QFont makeFont(const FontFace& face, double size) {
    QFont font(face.family);
    // An empty style name is left unset, so only the family, weight and stretch pick the face.
    if (!face.styleName.isEmpty()) font.setStyleName(face.styleName);
    font.setWeight(static_cast<QFont::Weight>(face.weight));
    font.setStretch(face.stretch);
    font.setPointSizeF(size);
    return font;
}

}  // namespace

const FontMap& FontMap::shared() {
    static const FontMap* map = new FontMap();  // lives for the whole process
    return *map;
}

FontMap::FontMap() : faces_(mappedFaces()) {
    // Distinct file names in table order, so a file shared by several rows would be added to the
    // database once.
    std::vector<QString> files;
    for (const FontFace& face : faces_) {
        if (std::find(files.begin(), files.end(), face.file) == files.end()) files.push_back(face.file);
    }
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(QString(kFontsPrefix) + file);
        // addApplicationFont gives a negative id on failure; such a file stays out of
        // loadedFiles_, so every face using it falls back to the default in font().
        if (id < 0) {
            Logger::warning([&] { return "The bundled font file " + file.toStdString() + " did not load"; });
            continue;
        }
        loadedFiles_.push_back(file);
    }
}

bool FontMap::registered(const FontFace& face) const {
    return std::find(loadedFiles_.begin(), loadedFiles_.end(), face.file) != loadedFiles_.end();
}

// faces_ is filled from the fixed table, so front() always has a row to return.
const FontFace& FontMap::defaultFace() const { return faces_.front(); }

std::optional<FontFace> FontMap::face(std::string_view name) const {
    const auto found = std::find_if(faces_.begin(), faces_.end(), [&](const FontFace& f) { return f.name == name; });
    if (found == faces_.end()) return std::nullopt;
    return *found;
}

QFont FontMap::font(std::string_view name, double size) const {
    const std::optional<FontFace> mapped = face(name);
    if (mapped && registered(*mapped)) return makeFont(*mapped, size);
    Logger::warning([&] {
        return "The font " + std::string(name) + (mapped ? " did not load" : " is not known") + "; using " +
               defaultFace().family.toStdString() + " in its place";
    });
    // The default face is built here without consulting registered().
    return makeFont(defaultFace(), size);
}

std::optional<QByteArray> FontMap::fileData(std::string_view fileName) const {
    QString bundled;
    for (const auto& [custom, file] : kCustomFiles) {
        if (custom == fileName) bundled = file;
    }
    // Not a custom name: it is accepted only when it is the file of some mapped row, such as
    // "OldStandard-Regular.ttf"; anything else gives nothing.
    if (bundled.isEmpty()) {
        const QString asked = QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size()));
        const bool isBundled =
            std::any_of(faces_.begin(), faces_.end(), [&](const FontFace& f) { return f.file == asked; });
        if (!isBundled) return std::nullopt;
        bundled = asked;
    }
    QFile file(QString(kFontsPrefix) + webFile(bundled));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

std::vector<std::string> FontMap::names() const {
    std::vector<std::string> names;
    for (const FontFace& face : faces_) names.push_back(face.name);
    return names;
}

}  // namespace tallowmere
