#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/messagecontent.h"
#include "managers/messages/scancounts.h"
#include "managers/messages/scantypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// What the scan manager publishes (message type 2): scan reports, findings,
// counts and answers to path-state queries, each kind with its own fields
// (the others keep their initial values). Built by the scan manager on the
// backup thread and read, never changed, by every subscriber.
class ScanManagerMessage : public MessageContent
{
public:
    enum Kind {
        Scanning = 1,          // mountpointId, scanType
        Done = 2,              // mountpointId, result, scanType
        Found = 3,             // mountpointId, findings
        Available = 5,         // mountpointId
        Unavailable = 6,       // mountpointId
        MountpointDeleted = 8, // mountpointId
        ExcludeAdded = 9,      // mountpointId, patterns
        ExcludeRemoved = 10,   // mountpointId, patterns
        CancelActions = 11,    // mountpointId, toCancel (file row ids)
        MountpointStatus = 12, // mountpointId, counts, reason
        IgnoredRequest = 13,   // mountpointId, folderId
        PathQueried = 15,      // pathState; mountpointId -1
    };

    // What a scan found happened to an entry; also the state column of both
    // tables of the scan database.
    enum Action {
        None = 0,
        Added = 1,
        Removed = 2,
        CancelUpload = 3,
        RemovePersisted = 4,
        Updated = 5,
        Persisted = 6,
        PersistedError = 7,
        CancelUpdate = 8,
    };

    enum ScanMountpointStatusReasons {
        NoReason = 0, // the only reason the scanner sends
    };

    // One file or folder that a scan found added, changed or removed.
    struct ScanFinding
    {
        enum Kind {
            Other = 0,
            File = 1,
            Folder = 2,
        };

        ScanFinding() = default;
        ScanFinding(int findingKind, int findingAction);
        ScanFinding(const ScanFinding &other);
        ScanFinding &operator=(const ScanFinding &other);
        ScanFinding(ScanFinding &&) = default;
        ScanFinding &operator=(ScanFinding &&) = default;
        ~ScanFinding();

        QString path;
        QString secondPath; // never set by the scanner
        qint32 kind = Other;
        qint32 action = None;
        quint32 created = 0;  // seconds since 1970 UTC (files)
        quint32 modified = 0; // seconds since 1970 UTC (files)
        qint64 size = 0;      // bytes (files)
        // Owned by this finding alone; a copy gets a copy of the text. With
        // PersistedError: why the scan could not take the entry up.
        std::unique_ptr<QString> note;
        qint32 errorType = 0;   // PersistedError: the Error type that goes with the note
        qint32 mountpoint = -2; // backup folder; -2 until set
        qint32 id = 0;          // row id in files or folders; 0 until set
        qint32 parent = 0;      // row id of the containing folder; 0 until set
    };

    // The answer to one path-state query.
    struct PathStateAnswer
    {
        QString path;
        shellext::net::PathState state = shellext::net::Updated;
    };

    ScanManagerMessage() = default;
    ScanManagerMessage(int mountpointId, int kind);
    // A copy has its own path-state answer: each message frees only its own.
    ScanManagerMessage(const ScanManagerMessage &other);
    ScanManagerMessage &operator=(const ScanManagerMessage &other);
    ~ScanManagerMessage() override;

    // True for every kind but 0.
    bool hasPayload() const override { return m_kind != 0; }

    // The action's name for log lines, "invalid action" for other numbers.
    static QString actionName(int action);

    ScanMountpointStatusReasons reason() const { return m_reason; }
    void setReason(ScanMountpointStatusReasons reason) { m_reason = reason; }
    ScanCounts::Counts counts() const { return m_counts; }
    void setCounts(const ScanCounts::Counts &counts) { m_counts = counts; }
    QList<int> toCancel() const { return m_toCancel; }
    void setToCancel(const QList<int> &ids) { m_toCancel = ids; }
    int kind() const { return m_kind; }
    Scan::ScanType scanType() const { return m_scanType; }
    void setScanType(Scan::ScanType type) { m_scanType = type; }
    int mountpointId() const { return m_mountpointId; }
    int folderId() const { return m_folderId; }
    void setFolderId(int id) { m_folderId = id; }
    Scan::ScanResults result() const { return m_result; }
    // Stored only in a Done message.
    void setResult(Scan::ScanResults result);
    // The list itself, shared with the scanner and the other readers.
    std::shared_ptr<QList<std::shared_ptr<ScanFinding>>> findings() const { return m_findings; }
    // Stored only in a Found message.
    void setFindings(const std::shared_ptr<QList<std::shared_ptr<ScanFinding>>> &findings);
    QStringList patterns() const { return m_patterns; }
    void setPatterns(const QStringList &patterns) { m_patterns = patterns; }
    // Null unless the message answers a path-state query.
    const PathStateAnswer *pathState() const { return m_pathState.get(); }
    void setPathState(const QString &path, shellext::net::PathState state);

private:
    ScanMountpointStatusReasons m_reason = NoReason;
    ScanCounts::Counts m_counts;
    QList<int> m_toCancel;
    qint32 m_kind = 0;
    Scan::ScanType m_scanType{};
    qint32 m_mountpointId = -1;
    qint32 m_folderId = -1;
    Scan::ScanResults m_result{};
    std::shared_ptr<QList<std::shared_ptr<ScanFinding>>> m_findings;
    QStringList m_patterns;
    std::unique_ptr<PathStateAnswer> m_pathState;
};

// The findings of one scan step: shared between the scanner, the bus message
// and its readers, never copied.
using ScanMessageFindingList =
    std::shared_ptr<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>;
