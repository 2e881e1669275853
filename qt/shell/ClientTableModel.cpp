#include "qt/shell/ClientTableModel.h"

ClientTableModel::ClientTableModel(QObject* parent) : QAbstractTableModel(parent) {}

ClientTableModel::~ClientTableModel() = default;

int ClientTableModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int ClientTableModel::columnCount(const QModelIndex&) const
{
    return 0;
}

QVariant ClientTableModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

QVariant ClientTableModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

void ClientTableModel::addClient(const Vestra::ClientConnectedMessage&) {}

void ClientTableModel::removeClient(const Vestra::ClientDisconnectedMessage&) {}

void ClientTableModel::clear() {}
