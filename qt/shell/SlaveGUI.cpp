/*
 * Runs a network render slave behind a log window. The constructor brings up the engine context,
 * the process's services and the slave, and only then the timer, preferences, theme and log file.
 * A failed start returns early, and the members still null or false tell closeEvent and the
 * destructor what to skip. From then on the timer polls the slave's queue on the GUI thread, and
 * handleMessages sends each batch to the log file, the view and at most one error box.
 */
#include "qt/shell/SlaveGUI.h"

#include "driver/AppSettings.h"
#include "driver/ProcessGlobals.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "host/NetworkSlave.h"
#include "host/VestraContext.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/shell/GuiLogFile.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QSettings>
#include <QTimer>

SlaveGUI::SlaveGUI(const std::string& resources_dir, const std::string& app_data_dir,
                   const ArgumentParser& args, QApplication* app, QPalette* default_palette)
    : QMainWindow(nullptr),
      resourcesDirectory(resources_dir),
      application(app),
      defaultPalette(default_palette)
{
    // 1.
    setupUi(this);

    // 2. A context that does not start leaves nothing to run the slave on.
    context = Vestra::Reference<Vestra::VestraContext>(new Vestra::VestraContext());
    Vestra::String context_error;
    const int context_result = context->initialise(Vestra::String(resources_dir),
                                                   Vestra::String(app_data_dir), context_error);
    // Any result but 0 is a failure; its code and the text filled in by the call both go into the
    // box.
    if (context_result != 0)
    {
        QtUtils::showQErrorMessage(tr("Failed initialising Vestra sdk (error code:") +
                                       QString::number(context_result) + "):\n" +
                                       QtUtils::apiStringToQString(context_error),
                                   nullptr);
        return;
    }

    // 3. The same for the process's engine services.
    try
    {
        initialiseGlobals(resources_dir);
        // Set only once the call has returned, so that the destructor does not shut down services
        // whose start threw.
        globalsStarted = true;
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage("Failed initialising Vestra: " + e.what(), nullptr);
        return;
    }

    // 4-6. The slave renders on the threads asked for, as the console's does.
    networkSlave = Vestra::Reference<Vestra::NetworkSlave>(new Vestra::NetworkSlave(context));
    std::string master;
    Vestra::Vector<Vestra::String> more_options;
    // The argument getters can throw ArgumentParserExcep, and the slave must not be initialised
    // with half-read options.
    try
    {
        if (args.isArgPresent("-h"))
            master = args.getArgStringValue("-h", 0);
        if (args.isArgPresent("-t"))
        {
            // The option and its number travel as two entries: -t 8 becomes "-t" and "8".
            more_options.push_back(Vestra::String("-t"));
            more_options.push_back(
                Vestra::String(StringUtils::toString((int64_t)args.getArgIntValue("-t", 0))));
        }
    }
    catch (const ArgumentParserExcep& e)
    {
        QtUtils::showErrorMessage("Vestra Initialisation failed: " + e.what(), this);
        return;
    }
    if (networkSlave->initialise(Vestra::String(master), more_options) != 0)
    {
        QtUtils::showQErrorMessage(
            tr("Vestra Initialisation failed: ") +
                QtUtils::apiStringToQString(networkSlave->getErrorMessage()),
            this);
        return;
    }

    // 7.
    timer = new QTimer(this);
    // The timer exists only once the slave has initialised, which is what isSlaveRunning tests. As
    // a child of the window it is deleted by Qt.
    connect(timer, SIGNAL(timeout()), this, SLOT(onTimerEvent()));
    // Five polls a second; messages queued in between are handled as one batch.
    timer->start(200);

    // 8.
    settings = new QSettings("Brume Technologies", "Vestra Renderer");
    // The settings object has to exist before applyTheme, which dereferences it.
    QtUtils::restoreSavedGeometry(this, settings->value("slavegui/geometry").toByteArray());

    // 9. Only a check that the settings the slave reads can be read.
    try
    {
        AppSettings::load(resources_dir, app_data_dir);
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage("Error while reading network settings: " + e.what(), nullptr);
    }

    // 10. The command line was parsed before the window: a value of the wrong kind is ignored.
    try
    {
        QtUtils::applyThreadPriorityOption(args, nullptr);
    }
    catch (const ArgumentParserExcep&)
    {
    }

    // 11-13.
    applyTheme();
    openGuiLogFile(logFile, app_data_dir);
    PlatformUtils::afterEngineStartHook();
}

SlaveGUI::~SlaveGUI()
{
    if (timer)
        timer->stop();
    // The slave's threads use the context's directories until they are joined.
    networkSlave = Vestra::Reference<Vestra::NetworkSlave>();
    context = Vestra::Reference<Vestra::VestraContext>();
    // After a start that failed before or in initialiseGlobals the flag is still false and there
    // is nothing to shut down.
    if (globalsStarted)
        shutdownGlobals();
    // QSettings writes its pending changes when destroyed, among them the geometry stored by
    // closeEvent.
    delete settings;
    settings = nullptr;
    logFile.close();
}

// The order matters: loadTheme stores the background colours that darkPalette reads, so the
// palette comes last. When loading fails, the recorded theme name stays, the application keeps its
// style sheet, and a "dark" theme still gets its palette, built from whatever second background
// colour is stored by then.
void SlaveGUI::applyTheme()
{
    const std::string name = Theme::chooseThemeName(
        resourcesDirectory,
        QtUtils::toStdString(Preferences::readString(*settings, "theme", QString())));
    Theme::setCurrentTheme(name, resourcesDirectory + "/config/themes/" + name);
    try
    {
        const QString sheet = QtUtils::toQString(Theme::loadTheme(resourcesDirectory, name));
        if (application)
            application->setStyleSheet(sheet);
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), nullptr);
    }
    if (name == "dark" && defaultPalette)
        QApplication::setPalette(Theme::darkPalette(*defaultPalette));
}

void SlaveGUI::onTimerEvent()
{
    if (networkSlave.isNull())
        return;
    // A new vector for each tick, so no batch holds messages of an earlier one.
    Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>> messages;
    networkSlave->getMessages(messages);
    if (!messages.empty())
        handleMessages(messages);
}

void SlaveGUI::handleMessages(
    const Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>>& messages)
{
    // The batch's lines reach the view in one append, so that a burst costs one layout; lines
    // the view would drop at once are not given to it.
    QString view_text;
    bool have_view_text = false;
    bool error_to_show = false;
    QString first_error;
    for (size_t i = 0; i < messages.size(); ++i)
    {
        if (messages[i].isNull())
            continue;
        Vestra::MessageInterface& m = *messages[i];
        if (m.getType() == Vestra::MessageInterface::LOG)
        {
            // The cast relies on getType alone: a message reporting LOG has to be a
            // LogMessageInterface.
            const Vestra::String& text = static_cast<Vestra::LogMessageInterface&>(m).getMessage();
            logFile.write(text.data(), (std::streamsize)text.size());
            // appendPlainText starts a new paragraph by itself, so a kept final line feed would
            // show as a blank line: "abc\n" is shown as "abc".
            size_t length = text.size();
            if (length > 0 && text.data()[length - 1] == '\n')
                --length;
            // The flag, not the text's emptiness, decides on the separator: a first message of
            // "\n" adds an empty line, and "x" after it must give "\nx".
            if (have_view_text)
                view_text += QLatin1Char('\n');
            view_text += QString::fromUtf8(text.data(), (int)length);
            have_view_text = true;
        }
        else if (m.getType() == Vestra::MessageInterface::ERROR)
        {
            const Vestra::String& text =
                static_cast<Vestra::ErrorMessageInterface&>(m).getMessage();
            logFile << "Error: ";
            logFile.write(text.data(), (std::streamsize)text.size());
            logFile << "\n" << std::flush;
            if (!error_to_show)
                first_error = QtUtils::apiStringToQString(text);
            error_to_show = true;
        }
    }

    // Once a batch, so that a slave ended by a signal or a crash leaves its lines.
    logFile.flush();

    if (have_view_text)
    {
        const int max_blocks = renderProgressPlainTextEdit->maximumBlockCount();
        // Qt takes a maximum of 0 as no limit, and then nothing is cut.
        if (max_blocks > 0)
        {
            // With a limit of 3 and "a\nb\nc\nd\ne" there are 4 line feeds, so the excess is 4 + 1
            // - 3 = 2. The loop moves cut to the second line feed, at index 3, and removing 4
            // characters leaves "c\nd\ne".
            const int excess = view_text.count(QLatin1Char('\n')) + 1 - max_blocks;
            if (excess > 0)
            {
                int cut = -1;
                for (int n = 0; n < excess; ++n)
                    cut = view_text.indexOf(QLatin1Char('\n'), cut + 1);
                view_text.remove(0, cut + 1);
            }
        }
        renderProgressPlainTextEdit->appendPlainText(view_text);
    }

    // One box at a time: the timer goes on inside it, and a master could otherwise cover the
    // screen with boxes.
    if (error_to_show && !errorBoxOpen)
    {
        // Batches handled inside the box still reach the file and the view, but find this flag set
        // and open no second box.
        errorBoxOpen = true;
        QtUtils::showQErrorMessage(first_error, this);
        errorBoxOpen = false;
    }
}

void SlaveGUI::closeEvent(QCloseEvent* event)
{
    // The settings are null after a failed start, so an idle window does not overwrite the
    // geometry stored earlier.
    if (settings)
        settings->setValue("slavegui/geometry", saveGeometry());
    QMainWindow::closeEvent(event);
}
