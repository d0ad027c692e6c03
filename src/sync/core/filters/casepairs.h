#pragma once

#include <QString>
#include <QStringList>

namespace MSync {

class msynccontext;

// Letter-case pairs: the service compares names without letter case and in
// composed Unicode form, so "Case.txt" and "case.txt", or a composed "\u00e9"
// and an "e" with a combining accent, in one folder of the sync folder are
// one item there. The name of such a pair that holds the item is the one the engine
// knows (a database row for a file, the folder cache for a folder), else the
// one whose bytes sort first; the other stays on this computer only: it is
// never uploaded over the first nor made a folder on the service, and the
// user is told once (the transform index's report). Sync thread.

// The name of a pair, for path's own name or one of its folders below the
// sync root, that holds the item on the service instead of path's; empty
// when path's names hold their items (or have no twin). The folders are
// read from the disk, each listing kept while the folder is unchanged.
QString case_twin_holding(const msynccontext &context, const QString &path);

// The entry of folder in another Unicode form of name (the same composed
// form, other bytes) that holds the item instead of name; empty when name
// holds it or has no such twin. The service names the item in composed
// form, so its path reaches the twin that holds it through this.
QString form_twin_holding(const msynccontext &context, const QString &folder, const QString &name);

// The other entries of path's folder whose names the service takes for
// path's own name (letter case, Unicode form), as full paths; read from the
// disk, path itself need not exist.
QStringList case_twins_of(const QString &path);

// Lets go of the folder listings kept for the look-ups above (a batch of
// uploads done): the next look-up reads its folder again.
void forget_twin_listings();

// True when case_twin_holding finds a twin: path is kept out and reported
// once with the text the user reads.
bool keep_out_case_twin(const msynccontext &context, const QString &path);

// Tells the user once that path stays on this computer only because
// twinName, the same name in another letter case or Unicode form, holds the
// item (here or at the service, where another device made it first), and
// records it in the sync database (context's; the current one when null),
// so that the pair keeps its sides after a restart.
void report_case_twin(const QString &path,
                      const QString &twinName,
                      const msynccontext *context = nullptr);

// Whether the service takes its name `stored` and the local name `name`
// (in composed form) for one though they differ: in letter case only.
bool is_case_twin_name(const QString &stored, const QString &name);

} // namespace MSync
