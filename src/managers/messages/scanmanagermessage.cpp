/*
 * Implements the copying of scan messages and their findings, and the setters that accept a value
 * only for the matching kind. The kind is fixed by the constructor, so it must be right before a
 * result or a findings list is set. Copies share the findings list but own their path-state
 * answer.
 */
#include "managers/messages/scanmanagermessage.h"

ScanManagerMessage::ScanFinding::ScanFinding(int findingKind, int findingAction)
    : kind(findingKind)
    , action(findingAction)
{}

// The unique_ptr member rules out a default copy, so every field is listed here; a new field must
// be added or copies lose it.
ScanManagerMessage::ScanFinding::ScanFinding(const ScanFinding &other)
    : path(other.path)
    , secondPath(other.secondPath)
    , kind(other.kind)
    , action(other.action)
    , created(other.created)
    , modified(other.modified)
    , size(other.size)
    , note(other.note ? std::make_unique<QString>(*other.note) : nullptr)
    , errorType(other.errorType)
    , mountpoint(other.mountpoint)
    , id(other.id)
    , parent(other.parent)
{}

ScanManagerMessage::ScanFinding &ScanManagerMessage::ScanFinding::operator=(
    const ScanFinding &other)
{
    // The copy is completed first, so a failed allocation leaves this finding unchanged. The
    // assignment below picks the defaulted move operator; without that overload it would call this
    // operator again, endlessly.
    if (this != &other) {
        ScanFinding copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ScanManagerMessage::ScanFinding::~ScanFinding() = default;

ScanManagerMessage::ScanManagerMessage(int mountpointId, int kind)
    : m_kind(kind)
    , m_mountpointId(mountpointId)
{}

// m_findings copies only the pointer: a change to the list through one message shows in the other.
ScanManagerMessage::ScanManagerMessage(const ScanManagerMessage &other)
    : MessageContent(other)
    , m_reason(other.m_reason)
    , m_counts(other.m_counts)
    , m_toCancel(other.m_toCancel)
    , m_kind(other.m_kind)
    , m_scanType(other.m_scanType)
    , m_mountpointId(other.m_mountpointId)
    , m_folderId(other.m_folderId)
    , m_result(other.m_result)
    , m_findings(other.m_findings)
    , m_patterns(other.m_patterns)
    , m_pathState(other.m_pathState ? std::make_unique<PathStateAnswer>(*other.m_pathState)
                                    : nullptr)
{}

ScanManagerMessage &ScanManagerMessage::operator=(const ScanManagerMessage &other)
{
    // Every member must appear both here and in the copy constructor.
    if (this == &other)
        return *this;
    MessageContent::operator=(other);
    m_reason = other.m_reason;
    m_counts = other.m_counts;
    m_toCancel = other.m_toCancel;
    m_kind = other.m_kind;
    m_scanType = other.m_scanType;
    m_mountpointId = other.m_mountpointId;
    m_folderId = other.m_folderId;
    m_result = other.m_result;
    m_findings = other.m_findings;
    m_patterns = other.m_patterns;
    m_pathState =
        other.m_pathState ? std::make_unique<PathStateAnswer>(*other.m_pathState) : nullptr;
    return *this;
}

ScanManagerMessage::~ScanManagerMessage() = default;

// The returned texts cover 0 to 8; 9, for example, gives "invalid action".
QString ScanManagerMessage::actionName(int action)
{
    switch (action) {
    case None:
        return QStringLiteral("ScanManagerMessage::None");
    case Added:
        return QStringLiteral("ScanManagerMessage::Added");
    case Removed:
        return QStringLiteral("ScanManagerMessage::Removed");
    case CancelUpload:
        return QStringLiteral("ScanManagerMessage::CancelUpload");
    case RemovePersisted:
        return QStringLiteral("ScanManagerMessage::RemovePersisted");
    case Updated:
        return QStringLiteral("ScanManagerMessage::Updated");
    case Persisted:
        return QStringLiteral("ScanManagerMessage::Persisted");
    case PersistedError:
        return QStringLiteral("ScanManagerMessage::PersistedError");
    case CancelUpdate:
        return QStringLiteral("ScanManagerMessage::CancelUpdate");
    default:
        return QStringLiteral("invalid action");
    }
}

void ScanManagerMessage::setResult(Scan::ScanResults result)
{
    // For any other kind the call does nothing and reports nothing.
    if (m_kind == Done)
        m_result = result;
}

void ScanManagerMessage::setFindings(const ScanMessageFindingList &findings)
{
    if (m_kind == Found)
        m_findings = findings;
}

void ScanManagerMessage::setPathState(const QString &path, shellext::net::PathState state)
{
    // Works for every kind. A second call frees the earlier answer, so a pointer obtained from
    // pathState() before it is no longer valid.
    m_pathState = std::make_unique<PathStateAnswer>(PathStateAnswer{path, state});
}
