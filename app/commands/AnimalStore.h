#pragma once

// The animal commands' look at the store: the workspace's settings (the account whose lookups
// win) and the store open on this thread, closed again when done.
#include "CliCommon.h"
#include "Workspace.h"
#include "qzSQL.h"

class AnimalStore
{
public:
    explicit AnimalStore(const Call &c)
        : m_ws(c.dbFileName), m_opened(dbOpenScans(c.dbFileName)) { }
    ~AnimalStore() { dbClose(); }
    AnimalStore(const AnimalStore &) = delete;
    AnimalStore &operator=(const AnimalStore &) = delete;
    bool opened() const { return m_opened; }
    QString account() const { return m_ws.settings().Email; }

private:
    Workspace m_ws;
    bool m_opened;
};
