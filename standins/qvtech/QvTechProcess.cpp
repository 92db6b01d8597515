/*
 * Wraps each operation the engine calls in the same frame: record the call, check the pointers,
 * run the derived class's Do* operation and turn an exception into a refusal. Init stores the
 * format that the derived class accepted, and Process checks later calls against it before any
 * derived code sees the buffers. The knobs of QvTechLog alter answers on the way out or the list
 * given to the hook, so derived classes need not know about them.
 */
#include "standins/qvtech/QvTechProcess.h"

#include "standins/qvtech/QvTechLog.h"

#include <cstdlib>
#include <cstring>

// The pointer is kept, not the text, so the id must outlive the process; the library's own classes
// pass literals.
QvTechProcess::QvTechProcess(const char* technologyId) : technologyId_(technologyId) { QvTechLog::ProcessCreated(); }

QvTechProcess::~QvTechProcess() { QvTechLog::ProcessDestroyed(); }

uint32_t QvTechProcess::GetBlockLength() {
    QvTechLog::Record(QvOp::GetBlockLength);
    // The knob changes only the answer. Process still checks against blockFrames_, so a caller
    // that believes the odd length is refused when the two differ.
    const uint32_t odd = QvTechLog::BlockLength();
    return odd != 0 ? odd : blockFrames_;
}

int32_t QvTechProcess::GetControls(TechControlInfo** records) {
    QvTechLog::Record(QvOp::GetControls);
    if (records == nullptr) {
        return 0;
    }
    *records = nullptr;
    try {
        const int32_t count = DoGetControls(records);
        // The count stays as it was while the array is taken away, which gives the caller a
        // positive count with a null pointer.
        if (count > 0 && QvTechLog::NullControls()) {
            *records = nullptr;
        }
        return count;
    } catch (...) {
        *records = nullptr;
        return 0;
    }
}

bool QvTechProcess::SetInt(const char* control, int32_t value) {
    QvTechLog::Record(QvOp::SetInt);
    try {
        // The null checks come first, so the derived operations can pass the name straight to
        // strcmp.
        return control != nullptr && DoSetInt(control, value);
    } catch (...) {
        return false;
    }
}

bool QvTechProcess::SetText(const char* control, const char* text) {
    QvTechLog::Record(QvOp::SetText);
    try {
        return control != nullptr && text != nullptr && DoSetText(control, text);
    } catch (...) {
        return false;
    }
}

bool QvTechProcess::GetInt(const char* control, int32_t* value) {
    QvTechLog::Record(QvOp::GetInt);
    try {
        return control != nullptr && value != nullptr && DoGetInt(control, value);
    } catch (...) {
        return false;
    }
}

bool QvTechProcess::GetText(const char* control, const char** text) {
    QvTechLog::Record(QvOp::GetText);
    if (control == nullptr || text == nullptr) {
        return false;
    }
    try {
        if (!DoGetText(control, text)) {
            return false;
        }
        if (QvTechLog::NullText()) {
            *text = nullptr;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool QvTechProcess::CopyStateFrom(TechProcess* other) {
    QvTechLog::Record(QvOp::CopyStateFrom);
    if (other == nullptr || other == this) {
        return false;
    }
    // Every TechProcess this library hands out is a QvTechProcess.
    const QvTechProcess& source = *static_cast<QvTechProcess*>(other);
    // Equal ids mean the same derived class, which is what lets DoCopyStateFrom cast its argument
    // down. The text is compared, not the pointer.
    if (std::strcmp(source.technologyId_, technologyId_) != 0) {
        return false;
    }
    try {
        return DoCopyStateFrom(source);
    } catch (...) {
        return false;
    }
}

bool QvTechProcess::Init(uint32_t channels, uint32_t sampleRate) {
    QvTechLog::Record(QvOp::Init);
    try {
        // A local takes the result, so a refusal leaves the stored channel count and block length
        // as they were.
        uint32_t blockFrames = 0;
        if (!DoInit(channels, sampleRate, blockFrames)) {
            return false;
        }
        channels_ = channels;
        blockFrames_ = blockFrames;
        initialised_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

bool QvTechProcess::Process(TechChannelBuffer* input, TechChannelBuffer* output, uint32_t frames, SidechainHook* hook) {
    QvTechLog::Record(QvOp::Process);
    if (QvTechLog::AllocateInProcess()) {
        // Stored through a volatile pointer, so the pair is not optimised away.
        void* volatile block = std::malloc(64);
        std::free(block);
    }
    // The shape is recorded before the checks below, so refused calls show up in it too. A list
    // with channel types 0, 7, 7 gives 3 nodes and a first sidechain index of 1.
    LONG nodes = 0;
    LONG firstSidechainNode = -1;
    for (const TechChannelBuffer* node = input; node != nullptr; node = node->next) {
        if (node->channelType == kSidechainChannelType && firstSidechainNode < 0) {
            firstSidechainNode = nodes;
        }
        ++nodes;
    }
    QvTechLog::RecordProcessShape(hook != nullptr, nodes, static_cast<LONG>(frames), firstSidechainNode);
    // Before a successful Init the buffers of a process are not sized yet.
    if (!initialised_ || input != output || (blockFrames_ != 0 && frames != blockFrames_)) {
        QvTechLog::RecordBlockError();
        return false;
    }
    try {
        DoProcess(input, frames, hook);
        return true;
    } catch (...) {
        return false;
    }
}

int32_t QvTechProcess::DoGetControls(TechControlInfo** /*records*/) { return 0; }
bool QvTechProcess::DoSetInt(const char* /*control*/, int32_t /*value*/) { return false; }
bool QvTechProcess::DoSetText(const char* /*control*/, const char* /*text*/) { return false; }
bool QvTechProcess::DoGetInt(const char* /*control*/, int32_t* /*value*/) { return false; }
bool QvTechProcess::DoGetText(const char* /*control*/, const char** /*text*/) { return false; }
bool QvTechProcess::DoCopyStateFrom(const QvTechProcess& /*other*/) { return true; }

// The division drops the remainder: 44100 gives 441, 11025 gives 110. A rate below 100 would give
// 0, which Process takes as permission for any length, hence the refusal.
bool QvTechProcess::TenMillisecondBlock(uint32_t sampleRate, uint32_t& blockFrames) {
    if (sampleRate < 100) {
        return false;
    }
    blockFrames = sampleRate / 100;
    return true;
}

// The nodes live on this stack frame, so the hook may use the list only until it returns. Whatever
// it writes to the samples stays in the caller's buffer.
void QvTechProcess::CallSidechainHook(SidechainHook* hook, float* samples, float* spare, uint32_t frames) {
    if (hook == nullptr || hook->callback == nullptr) {
        return;
    }
    TechChannelBuffer second = {spare, 0, nullptr};
    TechChannelBuffer node = {samples, kSidechainChannelType, nullptr};
    TechChannelBuffer* list = &node;
    void* context = hook->context;
    switch (QvTechLog::HookShape()) {
    case QvHookShape::Normal:
        break;
    case QvHookShape::TwoNodes:
        node.next = &second;
        break;
    case QvHookShape::WrongType:
        node.channelType = 0;
        break;
    case QvHookShape::NullSamples:
        node.samples = nullptr;
        break;
    case QvHookShape::ZeroFrames:
        frames = 0;
        break;
    case QvHookShape::NullList:
        list = nullptr;
        break;
    case QvHookShape::NullContext:
        context = nullptr;
        break;
    }
    // Recorded after the shape is applied, so the log holds the frame count the hook really gets,
    // 0 for ZeroFrames.
    QvTechLog::RecordSidechainCall(static_cast<LONG>(frames));
    hook->callback(list, frames, context);
}
