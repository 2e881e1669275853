#pragma once

#include <QApplication>
#include <QString>

class QEvent;

// The GUI program's application object. It adds one thing to QApplication: a file handed to the
// running program by the desktop (a file-open event) is remembered and announced by
// openFileOSX, so that a file that arrives before the main window exists is not lost.
class VestraApplication : public QApplication
{
    Q_OBJECT

public:
    VestraApplication(int& argc, char** argv);
    ~VestraApplication() override;

    // The path of the last file-open event; a null string before the first.
    QString getFileToOpen() const;

signals:
    void openFileOSX(QString path);

protected:
    bool event(QEvent* event) override;

private:
    QString file_to_open;
};
