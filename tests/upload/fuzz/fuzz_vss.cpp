// Fuzz target of the shadow-copy helper's answers: each part of an answer
// (here the input's lines, as many and as long as the requester takes) gives a
// known result code, "go on", or "bad answer".
#include "fuzz/fuzzinput.h"
#include "upload/vssprotocol.h"
#include "upload/vssrequester.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const QList<QByteArray> parts = input.split('\n');
    for (int i = 0; i < parts.size() && i < MVss::Protocol::MaxAnswerParts; ++i) {
        const QByteArray part = parts.at(i).left(int(MVss::Protocol::MaxPartBytes));
        const int verdict = MVss::Requester::takeAnswerPart(QString::fromUtf8(part));
        if (verdict != -1 && (verdict <= MVss::NoVerdict || verdict > MVss::BadAnswer))
            abort();
    }
    return 0;
}
