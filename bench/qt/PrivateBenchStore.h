#pragma once

// A GUI benchmark's own preferences store and application-data folder, both removed with it.

#include <QSettings>
#include <QTemporaryDir>

struct PrivateBenchStore
{
    PrivateBenchStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    }
    QTemporaryDir config;
    QTemporaryDir app_data;
};
