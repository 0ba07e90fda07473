// Input and output nodes: files, NNG and UDP streams, the IQ sink and the waveform generator.

#include "dsp/catalogue/families.h"
#include "dsp/catalogue/node_sizes.h"

#include "dsp/io/file_sink.h"
#include "dsp/io/file_source.h"
#include "dsp/io/iq_sink.h"
#include "dsp/io/nng_sink.h"
#include "dsp/io/nng_source.h"
#include "dsp/io/udp_source.h"
#include "dsp/io/waveform.h"

namespace corvane::ndsp::flowgraph
{
    // Registers the nodes that bring samples into a flowgraph or take them out, once per sample
    // type a block is offered in. Sources and the waveform generator come with a count function,
    // because a setting of their own sizes their output buffers. The file and NNG sinks and the
    // NNG source are registered without one.
    void registerIONodes(Flowgraph &fg)
    {
        // Unlike the file sinks below, this sink is counted, for the buffer it converts to its
        // file's format.
        registerNodeSized<IQSinkBlock>(fg, "IO/IQ Sink", iqSinkMemory);
        registerNodeSimple<NNGSinkBlock<complex_t>>(fg, "IO/NNG Sink C");
        registerNodeSimple<NNGSourceBlock<complex_t>>(fg, "IO/NNG Source C");
        registerNodeSized<WaveformBlock<float>>(fg, "IO/Waveform F", waveformMemory);
        registerNodeSized<WaveformBlock<complex_t>>(fg, "IO/Waveform C", waveformMemory);
        registerNodeSized<FileSourceBlock<complex_t>>(fg, "IO/File Source C", fileSourceMemory);
        registerNodeSized<FileSourceBlock<float>>(fg, "IO/File Source F", fileSourceMemory);
        // The file sources, file sinks and UDP sources cover the same five sample types. signed
        // char is spelled out because plain char is a distinct type whose sign depends on the
        // platform.
        registerNodeSized<FileSourceBlock<short>>(fg, "IO/File Source S", fileSourceMemory);
        registerNodeSized<FileSourceBlock<signed char>>(fg, "IO/File Source H", fileSourceMemory);
        registerNodeSized<FileSourceBlock<unsigned char>>(fg, "IO/File Source B", fileSourceMemory);
        registerNodeSimple<FileSinkBlock<complex_t>>(fg, "IO/File Sink C");
        registerNodeSimple<FileSinkBlock<float>>(fg, "IO/File Sink F");
        registerNodeSimple<FileSinkBlock<short>>(fg, "IO/File Sink S");
        registerNodeSimple<FileSinkBlock<signed char>>(fg, "IO/File Sink H");
        registerNodeSimple<FileSinkBlock<unsigned char>>(fg, "IO/File Sink B");
        registerNodeSized<UDPSourceBlock<complex_t>>(fg, "IO/UDP Source C", udpSourceMemory);
        registerNodeSized<UDPSourceBlock<float>>(fg, "IO/UDP Source F", udpSourceMemory);
        registerNodeSized<UDPSourceBlock<short>>(fg, "IO/UDP Source S", udpSourceMemory);
        registerNodeSized<UDPSourceBlock<signed char>>(fg, "IO/UDP Source H", udpSourceMemory);
        registerNodeSized<UDPSourceBlock<unsigned char>>(fg, "IO/UDP Source B", udpSourceMemory);
    }
} // namespace corvane::ndsp::flowgraph
