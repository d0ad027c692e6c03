#pragma once

#include <QString>

// The shadow-copy client: reads files that another program holds locked
// through a snapshot of their volume. So far it holds the process-wide set of
// file extensions whose files go that way; the snapshot requests come with
// the upload pipeline.
namespace MVss {

class Client
{
public:
    // Reads the comma-separated extension list in path. When the file exists
    // and can be read, its distinct non-empty entries replace the
    // process-wide set; when it does not exist, the current set is written
    // to it, each entry followed by ",". Logs "Unable to read vss_includes
    // file" when it exists but cannot be read. Any thread.
    static void readIncludes(const QString &path);
};

// True when extension (exact, case-sensitive) is in the process-wide set,
// which starts as shadow_copy_extensions(). Any thread.
bool isIncluded(const QString &extension);

} // namespace MVss
