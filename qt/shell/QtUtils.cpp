/*
 * Converts text between Qt strings and the UTF-8 strings of the rest of the program, and does a
 * few shared widget chores: error boxes, the priority option and taking layouts apart. The
 * conversions pass pointer and length together, so none of them looks for a terminator. The
 * escaping functions go to a QString and back through the same conversions, and deleteLayout
 * relies on clearLayout.
 */
#include "qt/shell/QtUtils.h"

#include "foundation/ArgumentParser.h"
#include "foundation/PlatformUtils.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QCoreApplication>
#include <QErrorMessage>
#include <QFormLayout>
#include <QLayout>
#include <QLayoutItem>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace QtUtils
{

namespace
{

QString fromUtf8(const char* data, size_t n)
{
    // The length is narrowed to int, so a text has to stay below 2^31 bytes.
    return QString::fromUtf8(data, static_cast<int>(n));
}

std::string toStd(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

QString toQString(const std::string& s)
{
    return fromUtf8(s.data(), s.size());
}

QString apiStringToQString(const Vestra::String& s)
{
    return fromUtf8(s.data(), s.length());
}

std::string toStdString(const QString& s)
{
    return toStd(s.toUtf8());
}

Vestra::String toAPIString(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    return Vestra::String(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString imageFileFilter()
{
    // Entries 2, 5 and 7 are indented by four tabs and three spaces after their separator.
    return QString::fromLatin1("Images (*.png *.jpg *.jpeg *.gif *.tif *.tiff *.exr *.hdr)"
                               ";;\t\t\t\t   Portable Network Graphics (*.png)"
                               ";;Jpeg (*.jpg *.jpeg)"
                               ";;Truevision Targa (*.tga)"
                               ";;\t\t\t\t   Graphics Interchange Format (*.gif)"
                               ";;Tagged Image File Format (*.tiff *.tif)"
                               ";;\t\t\t\t   OpenEXR (*.exr)"
                               ";;RGBE (*.hdr)");
}

void showErrorMessage(const std::string& text, QWidget* parent)
{
    showQErrorMessage(toQString(text), parent);
}

void showQErrorMessage(const QString& text, QWidget* parent)
{
    // Owned here rather than by the parent, so that it is gone when the call returns.
    std::unique_ptr<QErrorMessage> box(new QErrorMessage(parent));
    box->setWindowTitle(QObject::tr("Error"));
    box->showMessage((QObject::tr("Error: ") + text).toHtmlEscaped());
    // Blocks in an event loop of its own until the user closes the box; without it the box would
    // be destroyed right after being shown.
    box->exec();
}

void applyThreadPriorityOption(const ArgumentParser& args, QAbstractButton* button)
{
    if (args.isArgPresent("--thread_priority"))
    {
        const std::string value = args.getArgStringValue("--thread_priority", 0);
        if (value == "normal")
        {
            if (button)
                button->setChecked(false);
            return;
        }
        // Two cases get past this point to the lowering below: the option is absent, or its value
        // is "belownormal".
        if (value != "belownormal")
            return;
    }
    try
    {
        PlatformUtils::setProcessPriority(PlatformUtils::ProcessPriority_BelowNormal);
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
        // The option is a preference: the window works the same at any priority.
    }
    if (button)
        button->setChecked(true);
}

void clearLayout(QLayout* layout, bool delete_widgets)
{
    if (!layout || layout->count() == 0)
        return;
    // takeAt(0) moves the remaining items down and hands over ownership of the one taken, so the
    // loop ends at count 0 and has to delete each item itself.
    while (layout->count() > 0)
    {
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* widget = item->widget())
        {
            // deleteLater waits for the event loop, so a widget whose own signal led here is still
            // alive when its handler returns.
            if (delete_widgets)
                widget->deleteLater();
            else
                widget->setVisible(false);
        }
        delete item;
    }
    // A form layout keeps the rows of the items taken out, empty: they go too.
    if (auto* form = qobject_cast<QFormLayout*>(layout))
        while (form->rowCount() > 0)
            form->removeRow(form->rowCount() - 1);
    layout->invalidate();
}

void deleteLayout(QWidget* widget)
{
    QLayout* layout = widget->layout();
    if (!layout)
        return;
    // Emptied first because deleting a layout does not delete the widgets it manages. The layout
    // itself must go too: Qt does not let a widget take a new layout while it still has one.
    clearLayout(layout, true);
    delete layout;
}

std::string escapeHTML(const std::string& s)
{
    return toStdString(toQString(s).toHtmlEscaped());
}

std::string urlEncode(const std::string& s)
{
    // The encoding works on UTF-8 bytes, not characters: a space becomes "%20", and "é", two bytes
    // long, becomes "%C3%A9".
    return toStd(QUrl::toPercentEncoding(toQString(s)));
}

} // namespace QtUtils
