/*
 * Turns whatever a QSettings store holds into typed values, using a fallback when a stored value
 * is absent or does not fit. The two-argument bool and int readers fetch their fallback from a
 * fixed table and hand it to the three-argument forms, which do the parsing. The same table feeds
 * the writer of missing defaults, so written and assumed values agree.
 */
#include "qt/mainwindow/Preferences.h"

#include <algorithm>
#include <cmath>

namespace Preferences
{

namespace
{

struct Default
{
    const char* key;
    QVariant value;
};

// Built on the first call, so it does not depend on the order of static setup in other files. i is
// not range-checked and must stay below kDefaultCount.
const Default& defaults(size_t i)
{
    static const Default table[] = {
        {"ask_on_quit", QVariant(true)},
        {"ask_on_scene_close", QVariant(true)},
        {"image_save_period", QVariant(120.0)},
        {"gl_max_tex_res", QVariant(512)},
        {"gl_draw_wireframe", QVariant(false)},
        {"mouse_sensitivity", QVariant(0)},
        {"mouse_invert", QVariant(false)},
        {"invert_sideways_movement", QVariant(false)},
    };
    return table[i];
}

// Must equal the number of rows in the table: a larger value reads past its end, a smaller one
// hides the last rows.
const size_t kDefaultCount = 8;

} // namespace

QVariant defaultValue(const QString& key)
{
    for (size_t i = 0; i < kDefaultCount; ++i)
        if (key == QLatin1String(defaults(i).key))
            return defaults(i).value;
    return QVariant();
}

void writeMissingDefaults(QSettings& settings)
{
    for (size_t i = 0; i < kDefaultCount; ++i)
        if (!settings.contains(defaults(i).key))
            settings.setValue(defaults(i).key, defaults(i).value);
}

bool readBool(const QSettings& settings, const QString& key)
{
    return readBool(settings, key, defaultValue(key).toBool());
}

int readInt(const QSettings& settings, const QString& key)
{
    return readInt(settings, key, defaultValue(key).toInt());
}

bool readBool(const QSettings& settings, const QString& key, bool fallback)
{
    const QVariant v = settings.value(key);
    if (v.type() == QVariant::Bool)
        return v.toBool();
    // An INI store hands values back as text, so " TRUE " must read as true here; "yes" matches
    // nothing and gives the fallback.
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return fallback;
}

int readInt(const QSettings& settings, const QString& key, int fallback)
{
    const QVariant v = settings.value(key);
    bool ok = false;
    // The whole trimmed text must be an int: " 42 " gives 42, while "3.5" or an overflowing number
    // gives the fallback.
    const int i = v.toString().trimmed().toInt(&ok);
    return ok ? i : fallback;
}

QString readString(const QSettings& settings, const QString& key, const QString& fallback)
{
    const QVariant v = settings.value(key);
    return v.type() == QVariant::String ? v.toString() : fallback;
}

QStringList readStringList(const QSettings& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    if (v.type() == QVariant::StringList)
        return v.toStringList();
    if (v.type() == QVariant::String)
        return QStringList(v.toString());
    // A list of mixed values keeps its texts.
    QStringList texts;
    if (v.type() == QVariant::List)
        for (const QVariant& entry : v.toList())
            if (entry.type() == QVariant::String)
                texts.append(entry.toString());
    return texts;
}

double readDouble(const QSettings& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : defaultValue(key).toDouble();
}

int readMouseSensitivity(const QSettings& settings)
{
    return std::clamp(readInt(settings, "mouse_sensitivity"), kMinMouseSensitivity,
                      kMaxMouseSensitivity);
}

bool readDrawTextures(const QSettings& settings)
{
    // The key has no row in the defaults table, so the two-argument reader would answer false when
    // it is absent.
    return readBool(settings, "gl_draw_textures", true);
}

QStringList readRecentFiles(const QSettings& settings)
{
    QStringList paths;
    for (const QString& path : readStringList(settings, "mainwindow/recentFiles"))
    {
        // Counts the paths kept, not the entries seen, so empty entries do not use up the limit.
        if (paths.size() == kMaxRecentFiles)
            break;
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

} // namespace Preferences
