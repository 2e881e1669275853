#include "qt/mainwindow/Preferences.h"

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
    const QVariant v = settings.value(key);
    if (v.type() == QVariant::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return defaultValue(key).toBool();
}

int readInt(const QSettings& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    bool ok = false;
    const int i = v.toString().trimmed().toInt(&ok);
    return ok ? i : defaultValue(key).toInt();
}

double readDouble(const QSettings& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : defaultValue(key).toDouble();
}

} // namespace Preferences
