#pragma once

// A small convolutional and turbo code core with plain C names and C types, knowing nothing
// of any standard: codes are built from polynomial texts, bits are int arrays of 0/1, soft
// values are doubles (positive for bit 1, about +-1 without noise, 0 for no information).
// Every array a function returns is malloc'ed and belongs to the caller (free()).
//
// Polynomial texts: a forward text has memory + 1 characters '0'/'1', character i being the
// coefficient of D^i; the feedback text has memory characters, character i being the
// coefficient of D^(i+1) (the D^0 term is implicit).

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct
    {
        int N;            // outputs per step
        int memory;       // register length
        int **forward;    // N rows of memory + 1 coefficients
        int *feedback;    // memory coefficients
        int **next_state; // [state][input]
        // [state][0..1]: predecessor p reached with input 0 stored as -(p + 1), with input 1
        // as p + 1; filled in order of increasing p, input 0 before 1.
        int **neighbors;
        int ***output; // [state][input][0..N-1]
    } t_convcode;

    typedef struct
    {
        t_convcode upper_code;
        t_convcode lower_code;
        int *interleaver; // k entries: lower encoder input s is information bit interleaver[s]
        int packet_length;
        int encoded_length; // N_upper (k + memory_upper) + N_lower (k + memory_lower)
    } t_turbocode;

    int get_bit(int value, int index);
    char *state2str(int state, int length);

    int convcode_stateupdate(int state, int input, t_convcode code);
    int *convcode_output(int state, int input, t_convcode code);
    t_convcode convcode_initialize(char **forward, char *feedback, int N);
    void convcode_clear(t_convcode code);
    // (count + memory) x N bits, the last memory steps driving the register back to 0.
    int *convcode_encode(int *packet, int packet_length, t_convcode code);
    // Viterbi decision of length / N - memory bits of a terminated code.
    int *convcode_decode(double *received, int length, t_convcode code);
    void print_neighbors(t_convcode code);

    // Logarithm of e^a + e^b.
    double exp_sum(double a, double b);
    // One exact log-domain BCJR pass over length / N steps. messages[0], messages[1] hold, for
    // each information bit, the log probability (not normalised) of 0 and of 1; on return they
    // hold this code's extrinsic output (its own prior excluded). Returns the decisions
    // (a posteriori) when decide is nonzero, else NULL.
    int *convcode_extrinsic(double *received, double length, double **messages, double noise_variance, t_convcode code, int decide);

    int *turbo_interleave(int *packet, t_turbocode code);
    int *turbo_deinterleave(int *packet, t_turbocode code);
    void message_interleave(double **messages, t_turbocode code);
    void message_deinterleave(double **messages, t_turbocode code);

    t_turbocode turbo_initialize(t_convcode upper, t_convcode lower, int *interleaver, int packet_length);
    int *turbo_encode(int *packet, t_turbocode code);
    // Iterative decoding of encoded_length soft values; iterations below 1 count as 1.
    int *turbo_decode(double *received, int iterations, double noise_variance, t_turbocode code);
    // The same algorithm built from convcode_extrinsic, exact in double precision. Much
    // slower than turbo_decode; kept as the reference the fast decoder is measured against.
    int *turbo_decode_exact(double *received, int iterations, double noise_variance, t_turbocode code);

#ifdef __cplusplus
}
#endif
