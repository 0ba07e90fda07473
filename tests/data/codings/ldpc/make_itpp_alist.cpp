// Writes an LDPC parity-check matrix with IT++ (an independent AList writer) for the
// reader tests: itpp_regular_3_6.alist (MacKay's column-first layout) and the same matrix
// densely as one line of 0/1 digits per check, itpp_regular_3_6.dense.
//   g++ -O2 make_itpp_alist.cpp -litpp -o make_itpp_alist && ./make_itpp_alist
#include <itpp/comm/ldpc.h>

#include <fstream>

int main()
{
    itpp::RNG_reset(20240);
    itpp::LDPC_Parity_Regular H(96, 3, 6, "rand", "100 6");
    H.save_alist("itpp_regular_3_6.alist");
    itpp::GF2mat_sparse m = H.get_H();
    std::ofstream dense("itpp_regular_3_6.dense");
    for (int r = 0; r < m.rows(); r++)
    {
        for (int c = 0; c < m.cols(); c++)
            dense << (m(r, c) == itpp::bin(1) ? '1' : '0');
        dense << "\n";
    }
    return 0;
}
