/*
 * Each constructor copies one map and sets the kind that tells readers to use it.
 */
#include "managers/messages/uploaderrormanagermessage.h"

UploadErrorManagerMessage::UploadErrorManagerMessage(const RescanMap &rescan)
    : m_rescan(rescan)
    , m_kind(Rescan)
{}

UploadErrorManagerMessage::UploadErrorManagerMessage(const CountMap &counts)
    : m_counts(counts)
    , m_kind(Counts)
{}
