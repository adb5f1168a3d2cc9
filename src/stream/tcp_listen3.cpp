/*
 * Runs one CTcpServer per local address in the host's record, all sharing port, backlog, callback,
 * priority and stop timeout. Each thread enters through InitThreadProc and reaches its own server
 * by the index kept in its thread parameter. The listener counts as started while any server is
 * open, so a second InitInstance returns 0.
 */
#include "stream/tcp_listen3.h"

#include "common/host_pointers.h"
#include "common/object_heap.h"
#include "common/slots.h"

KESNET_DEFINE_HEAP_OBJECT(CTcpListen3)

CTcpListen3::CTcpListen3() {}

CTcpListen3::~CTcpListen3()
{
    Release();
}

void *CTcpListen3::Destroy(unsigned int nFlags)
{
    return DestroyObject(this, nFlags);
}

void CTcpListen3::DeletingDestructor()
{
    DestroyObject(this, 1);
}

bool CTcpListen3::IsStarted() const
{
    for (const CTcpServer &server : m_server)
        if (server.IsOpen())
            return true;
    return false;
}

int CTcpListen3::InitInstance(tagParamListen3 *pParam)
{
    if (IsStarted())
        return 0;
    if (!IsReadableBlock(pParam, sizeof *pParam))
        return 0;
    m_param = *pParam;
    // The address count is checked before any server opens, since it bounds the loop over m_server
    // and dwLocalAddr.
    if (!SlotCountAccepted(m_param.nCount))
        return 0;
    TcpServerSetup setup;
    setup.nPort = m_param.nPort;
    setup.nBacklog = m_param.nBacklog;
    setup.pfnReceive = m_param.pfnReceive;
    setup.pUserData = m_param.pUserData;
    setup.nPriority = m_param.nPriority;
    setup.dwStopTimeout = m_param.dwStopTimeout;
    setup.entry = InitThreadProc;
    setup.pOwner = this;
    for (int i = 0; i < m_param.nCount; ++i) {
        setup.dwLocalAddr = m_param.dwLocalAddr[i];
        setup.nIndex = i;
        if (!m_server[i].Open(setup)) {
            // The threads of the addresses before this one are running: stop
            // them before their handles go.
            Release();
            return 0;
        }
    }
    return 1;
}

// Every server is closed, open or not, since Close is harmless where nothing is held; this serves
// a partial start as well as a full one.
void CTcpListen3::Release()
{
    for (CTcpServer &server : m_server)
        server.Close(m_param.dwStopTimeout);
}

unsigned long CTcpListen3::ThreadProc(int nIndex)
{
    tagThreadParam *thread = tagThreadParam::Running(this, nIndex);
    return thread != nullptr ? m_server[nIndex].Serve(thread) : 0;
}

unsigned long __stdcall CTcpListen3::InitThreadProc(void *pParam)
{
    tagThreadParam *thread = static_cast<tagThreadParam *>(pParam);
    return static_cast<CTcpListen3 *>(thread->pThis)->ThreadProc(thread->nIndex);
}
