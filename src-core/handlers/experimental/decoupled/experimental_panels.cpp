/*
 * Offers a fixed list of panel labels and builds a new handler from a label, so a caller can show
 * the list and pass the chosen text back. The two functions share only the spelling of the labels,
 * compared exactly, so a label changed in one place alone yields null.
 */
#include "handlers/experimental/decoupled/experimental_panels.h"

#include "handlers/experimental/decoupled/http_backend.h"
#include "handlers/experimental/decoupled/rec_backend.h"
#include "handlers/experimental/decoupled/rec_frontend.h"
#include "handlers/experimental/dsp/cyclo_helper.h"
#include "handlers/experimental/dsp/fm_test.h"
#include "handlers/experimental/dsp/newrec.h"

namespace corvane::handlers
{
    const std::vector<std::string> &experimentalPanelLabels()
    {
        static const std::vector<std::string> labels = {"NewRec TEST", "CycloHelper TEST", "FM Test", "TestRemoteRec", "TestRemoteClient"};
        return labels;
    }

    std::shared_ptr<Handler> makeExperimentalPanel(const std::string &label)
    {
        if (label == "NewRec TEST")
            return std::make_shared<NewRecHandler>();
        if (label == "CycloHelper TEST")
            return std::make_shared<CycloHelperHandler>();
        if (label == "FM Test")
            return std::make_shared<FMTestHandler>();
        if (label == "TestRemoteRec")
        {
            // Ownership runs inward: the front end holds the server and the server holds the
            // recorder, so the recorder outlives its relay.
            auto recorder = std::make_shared<RecBackend>();
            auto server = std::make_shared<TestHttpBackend>(recorder);
            return std::make_shared<RecFrontendHandler>(server);
        }
        if (label == "TestRemoteClient")
            return std::make_shared<RecFrontendHandler>(std::make_shared<TestHttpClientBackend>());
        return nullptr;
    }
} // namespace corvane::handlers
