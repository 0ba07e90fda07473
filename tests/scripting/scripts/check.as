// Shared by the test scripts: a mismatch logs a line starting "FAIL", which the test reports.

void fail(const string &in what)
{
    logger::error("FAIL " + what);
}

void check(bool ok, const string &in what)
{
    if (!ok)
        fail(what);
}

// Inside a catch block: the exception that was caught must carry `part` in its text.
void expectError(const string &in part, const string &in what)
{
    string info = getExceptionInfo();
    if (info.findFirst(part) < 0)
        fail(what + ": the exception '" + info + "' does not hold '" + part + "'");
}

void done()
{
    logger::info("DONE");
}
