#pragma once

#include <QAbstractTableModel>

namespace Vestra
{
class ClientConnectedMessage;
class ClientDisconnectedMessage;
}

// The connected network slaves, one row each: the slave and its samples per second.
class ClientTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ClientTableModel(QObject* parent = nullptr);
    ~ClientTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void addClient(const Vestra::ClientConnectedMessage& message);
    void removeClient(const Vestra::ClientDisconnectedMessage& message);
    void clear();
};
