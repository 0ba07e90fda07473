/*
 * Runs start-up, the render loop and shutdown in order, then ends the process.
 */
#include "app.h"

int main(int argc, char *argv[])
{
    corvane::ui::startUp(argc, argv);
    corvane::ui::renderLoop();
    corvane::ui::shutDown();
    corvane::ui::endProcess();
}
