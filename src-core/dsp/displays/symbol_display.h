#pragma once

#include "dsp/block.h"
#include "dsp/take_input.h"

namespace corvane::ndsp
{
    // The work() of the displays that hand whole buffers to a widget: one push per buffer, so
    // a display costs one short copy per buffer and never holds back its splitter. True at
    // the end of the stream.
    template <typename Widget>
    bool pushBufferToWidget(DSPStream &in_stream, Widget &widget)
    {
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
        widget.pushComplex(in.samples<complex_t>(), (int)std::min<uint32_t>(in.size, 1u << 30));
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    // A display of complex samples without settings.
    class SymbolDisplayBlock : public Block
    {
    public:
        ~SymbolDisplayBlock() override;

    protected:
        explicit SymbolDisplayBlock(std::string id);
    };

    // A display whose user interface draws `widget` whenever it likes.
    template <typename Widget>
    class WidgetDisplayBlock : public SymbolDisplayBlock
    {
    public:
        Widget widget{1.0f, 1.0f, 200};

        bool work() override { return pushBufferToWidget(*inputs[0].stream, widget); }

    protected:
        using SymbolDisplayBlock::SymbolDisplayBlock;
    };
} // namespace corvane::ndsp
