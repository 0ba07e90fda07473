#pragma once

#include "handlers/handler.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::handlers
{
    // The labels of the explorer's "Experimental" panels, in menu order: "NewRec TEST",
    // "CycloHelper TEST", "FM Test", "TestRemoteRec", "TestRemoteClient".
    const std::vector<std::string> &experimentalPanelLabels();

    // A new panel for one of those labels; null for any other. "TestRemoteRec" is a
    // recording backend served over HTTP (127.0.0.1:8080) and shown by a front end holding
    // the server; "TestRemoteClient" a front end on a client of such a server. Throws what
    // the panel's constructor throws ("FM Test" without an audio plugin).
    std::shared_ptr<Handler> makeExperimentalPanel(const std::string &label);
} // namespace corvane::handlers
