#pragma once

namespace MSync {

// How a file offered for upload stands to its row. One written in place
// (Changed) holds new bytes when its size or modification second differs
// from the row's. One that came to its name whole (Arrived: made there,
// renamed or moved onto it, found there by a walk of a new folder) may be
// another file of the very size and second (two names swapped through a
// third): a row that looks unchanged says nothing of its bytes, so it goes
// to the upload, whose checksum the service answers without a new version
// when it holds those bytes at the path already.
enum class UploadOffer { Changed, Arrived };

} // namespace MSync
