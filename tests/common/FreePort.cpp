/*
 * Lets the system choose a loopback port through port 0, then releases it.
 */
#include "FreePort.h"

#include <QTcpServer>

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
