#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <string>
#include <vector>

namespace Vestra
{
class ClientConnectedMessage;
class ClientDisconnectedMessage;
}

// The connected network slaves of a master, one row each in the order they first appeared:
// column 0 "<address> - <description>", column 1 the slave's samples per second in thousands
// ("Unknown" before the master has measured it). Every change resets the model; the list holds
// at most one row per slave the master admits.
//
// The description is the slave's own text: invalid UTF-8 shows as replacement characters and
// control characters (line feeds among them) as U+FFFD, so that every row is one line.
class ClientTableModel : public QAbstractTableModel
{
public:
    explicit ClientTableModel(QObject* parent = nullptr);
    ~ClientTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A new row for a new address, or the rows of a known address take the new description and
    // rate.
    void addClient(const Vestra::ClientConnectedMessage& message);
    // Drops the rows of the address; an unknown one leaves the rows (the model is reset still).
    void removeClient(const Vestra::ClientDisconnectedMessage& message);
    void clear();

    // The rate column's text: "Unknown" for 0, a negative or a non-finite rate; else the rate
    // divided by 1000 and truncated, followed by "k", at most 2^31 - 1 thousands.
    static QString rateText(float samples_per_second);

private:
    struct Row
    {
        std::string key;
        std::string description;
        float samples_per_second;
        QString description_text; // column 0 as shown
    };
    std::vector<Row> rows;
};
