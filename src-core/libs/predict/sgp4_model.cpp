/*
 * Implements the SGP4 orbit model, turning mean orbital elements into position and velocity at a
 * given number of minutes from epoch. initialise reduces an element set to drag, gravity and
 * deep-space coefficients in predict_sgp4_state and ends with a trial run at epoch, so it has to
 * run before propagate. propagate reads that state without changing it: it applies secular drift,
 * then lunar-solar effects for long periods, solves Kepler's equation and adds short-period
 * corrections. For deep-space orbits dscom and dsinit prepare the coefficients that dspace and
 * dpper later evaluate. Internally lengths are in Earth radii, times in minutes and angles in
 * radians.
 */
#include "libs/predict/sgp4_model.h"

#include <cmath>

#include "libs/predict/predict.h"

namespace predict_model
{
    namespace
    {
        constexpr double PI = 3.14159265358979323846;
        constexpr double TWO_PI = 2.0 * PI;
        constexpr double X2O3 = 2.0 / 3.0;

        const double RE = Sgp4Constants::radius_km;
        // Square root of the gravitational parameter in Earth radii and minutes, so a semi-major
        // axis follows from a mean motion n as (XKE / n)^(2/3); n equal to XKE gives exactly one
        // Earth radius. These constants are built from one another, so RE has to stay defined
        // above XKE, and XKE above TUMIN and VKMPERSEC.
        const double XKE = 60.0 / std::sqrt(RE * RE * RE / Sgp4Constants::mu);
        const double TUMIN = 1.0 / XKE;
        const double J2 = Sgp4Constants::j2;
        const double J4 = Sgp4Constants::j4;
        const double J3OJ2 = Sgp4Constants::j3 / Sgp4Constants::j2;
        // Turns a velocity in the model's internal units into km/s: Earth radii times RE gives km,
        // and the division by 60 turns minutes into seconds.
        const double VKMPERSEC = RE * XKE / 60.0;

        // Solar and lunar constants of the deep-space theory.
        constexpr double ZES = 0.01675;
        // ZES and ZEL act as orbital eccentricities of Sun and Moon: dpper uses them in the
        // first-order step from mean to true anomaly.
        constexpr double ZEL = 0.05490;
        // Mean motions of Sun and Moon in rad/min. A full turn at ZNS takes 2 pi / 1.19459e-5,
        // about 525,970 minutes or 365.25 days; at ZNL it takes about 27.55 days.
        constexpr double ZNS = 1.19459e-5;
        constexpr double ZNL = 1.5835218e-4;
        // Earth rotation in rad/min as the resonance theory uses it.
        constexpr double RPTIM = 4.37526908801129966e-3;

        // Lunar and solar geometry common to initialisation and the periodics.
        struct DeepCommon
        {
            double snodm, cnodm, sinim, cosim, sinomm, cosomm, day, em, emsq, gam, rtemsq;
            // The ss and sz fields keep the Sun's results, while the plain s and z fields are the
            // working set that both passes of dscom write and that end up holding the Moon's.
            double s1, s2, s3, s4, s5, s6, s7, ss1, ss2, ss3, ss4, ss5, ss6, ss7;
            double sz1, sz2, sz3, sz11, sz12, sz13, sz21, sz22, sz23, sz31, sz32, sz33;
            double nm, z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
        };

        // Computes the geometry of Sun and Moon relative to the orbit, leaves it in `c` for dsinit
        // and stores the periodic coefficients in `s` for dpper. `epoch` counts days on the 1950
        // scale and `tc` is minutes past it. The eccentricity must be below 1, since its
        // complement is square-rooted and divided by.
        void dscom(double epoch, double ep, double argpp, double tc, double inclp, double nodep, double np,
                   DeepCommon &c, predict_sgp4_state &s)
        {
            const double c1ss = 2.9864797e-6;
            const double c1l = 4.7968065e-7;
            const double zsinis = 0.39785416;
            const double zcosis = 0.91744867;
            const double zcosgs = 0.1945905;
            const double zsings = -0.98088458;

            c.nm = np;
            c.em = ep;
            c.snodm = std::sin(nodep);
            c.cnodm = std::cos(nodep);
            c.sinomm = std::sin(argpp);
            c.cosomm = std::cos(argpp);
            c.sinim = std::sin(inclp);
            c.cosim = std::cos(inclp);
            c.emsq = c.em * c.em;
            double betasq = 1.0 - c.emsq;
            c.rtemsq = std::sqrt(betasq);

            // These offsets are subtracted from the periodics in dpper. At zero they make dpper
            // apply the full periodic terms, at epoch as well.
            s.peo = 0.0;
            s.pinco = 0.0;
            s.plo = 0.0;
            s.pgho = 0.0;
            s.pho = 0.0;
            // Shifts the day count from the 1950 scale to days since 1900 January 0.5, the origin
            // of the polynomials below: Julian date 2433281.5 minus 2415020.0 is 18261.5.
            c.day = epoch + 18261.5 + tc / 1440.0;
            double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * c.day, TWO_PI);
            double stem = std::sin(xnodce);
            double ctem = std::cos(xnodce);
            // Cosine of the Moon's orbital inclination to the equator, which swings with the lunar
            // node. It stays between about 0.878 and 0.949, an inclination of roughly 18 to 29
            // degrees, so zsinil is at least about 0.31 and the divisions by it are well defined.
            double zcosil = 0.91375164 - 0.03568096 * ctem;
            double zsinil = std::sqrt(1.0 - zcosil * zcosil);
            double zsinhl = 0.089683511 * stem / zsinil;
            double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
            c.gam = 5.8351514 + 0.0019443680 * c.day;
            double zx = 0.39785416 * stem / zsinil;
            double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
            zx = std::atan2(zx, zy);
            zx = c.gam + zx - xnodce;
            double zcosgl = std::cos(zx);
            double zsingl = std::sin(zx);

            // First the Sun, then the Moon.
            double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis;
            // The Sun's node is the origin of right ascension, so the node difference is simply
            // the satellite's own node. For the Moon it is replaced below by the difference from
            // the lunar node.
            double zcosh = c.cnodm, zsinh = c.snodm;
            double cc = c1ss;
            double xnoi = 1.0 / c.nm;

            // The same formulas serve both bodies. Pass 1 runs with the solar angles and c1ss,
            // saves its results and swaps in the lunar angles and c1l; pass 2 then overwrites the
            // working fields with lunar values.
            for (int lsflg = 1; lsflg <= 2; lsflg++)
            {
                double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
                double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
                double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
                double a8 = zsing * zsini;
                double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
                double a10 = zcosg * zsini;
                double a2 = c.cosim * a7 + c.sinim * a8;
                double a4 = c.cosim * a9 + c.sinim * a10;
                double a5 = -c.sinim * a7 + c.cosim * a8;
                double a6 = -c.sinim * a9 + c.cosim * a10;

                double x1 = a1 * c.cosomm + a2 * c.sinomm;
                double x2 = a3 * c.cosomm + a4 * c.sinomm;
                double x3 = -a1 * c.sinomm + a2 * c.cosomm;
                double x4 = -a3 * c.sinomm + a4 * c.cosomm;
                double x5 = a5 * c.sinomm;
                double x6 = a6 * c.sinomm;
                double x7 = a5 * c.cosomm;
                double x8 = a6 * c.cosomm;

                c.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
                c.z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
                c.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
                c.z1 = 3.0 * (a1 * a1 + a2 * a2) + c.z31 * c.emsq;
                c.z2 = 6.0 * (a1 * a3 + a2 * a4) + c.z32 * c.emsq;
                c.z3 = 3.0 * (a3 * a3 + a4 * a4) + c.z33 * c.emsq;
                c.z11 = -6.0 * a1 * a5 + c.emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
                c.z12 = -6.0 * (a1 * a6 + a3 * a5) + c.emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
                c.z13 = -6.0 * a3 * a6 + c.emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
                c.z21 = 6.0 * a2 * a5 + c.emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
                c.z22 = 6.0 * (a4 * a5 + a2 * a6) + c.emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
                c.z23 = 6.0 * a4 * a6 + c.emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
                // Has to follow the first assignments of z1 to z3, because it doubles those values
                // before adding the last term.
                c.z1 = c.z1 + c.z1 + betasq * c.z31;
                c.z2 = c.z2 + c.z2 + betasq * c.z32;
                c.z3 = c.z3 + c.z3 + betasq * c.z33;
                c.s3 = cc * xnoi;
                c.s2 = -0.5 * c.s3 / c.rtemsq;
                c.s4 = c.s3 * c.rtemsq;
                c.s1 = -15.0 * c.em * c.s4;
                c.s5 = x1 * x3 + x2 * x4;
                c.s6 = x2 * x3 + x1 * x4;
                c.s7 = x2 * x4 - x1 * x3;

                if (lsflg == 1)
                {
                    // Saves the solar results before the second pass overwrites them; the solar
                    // coefficients below and the solar rates in dsinit read these copies.
                    c.ss1 = c.s1;
                    c.ss2 = c.s2;
                    c.ss3 = c.s3;
                    c.ss4 = c.s4;
                    c.ss5 = c.s5;
                    c.ss6 = c.s6;
                    c.ss7 = c.s7;
                    c.sz1 = c.z1;
                    c.sz2 = c.z2;
                    c.sz3 = c.z3;
                    c.sz11 = c.z11;
                    c.sz12 = c.z12;
                    c.sz13 = c.z13;
                    c.sz21 = c.z21;
                    c.sz22 = c.z22;
                    c.sz23 = c.z23;
                    c.sz31 = c.z31;
                    c.sz32 = c.z32;
                    c.sz33 = c.z33;
                    zcosg = zcosgl;
                    zsing = zsingl;
                    zcosi = zcosil;
                    zsini = zsinil;
                    // Cosine and sine of the satellite's node minus the Moon's node, by the
                    // angle-difference formulas.
                    zcosh = zcoshl * c.cnodm + zsinhl * c.snodm;
                    zsinh = c.snodm * zcoshl - c.cnodm * zsinhl;
                    cc = c1l;
                }
            }

            // Mean anomalies of Moon and Sun at epoch, which dpper advances with ZNL and ZNS. The
            // daily rates agree with those constants: 0.017201977 / 1440 is about 1.1946e-5, and
            // (0.22997150 - 0.0019443680) / 1440 is about 1.5835e-4.
            s.zmol = std::fmod(4.7199672 + 0.22997150 * c.day - c.gam, TWO_PI);
            s.zmos = std::fmod(6.2565837 + 0.017201977 * c.day, TWO_PI);

            // Solar terms.
            s.se2 = 2.0 * c.ss1 * c.ss6;
            s.se3 = 2.0 * c.ss1 * c.ss7;
            s.si2 = 2.0 * c.ss2 * c.sz12;
            s.si3 = 2.0 * c.ss2 * (c.sz13 - c.sz11);
            s.sl2 = -2.0 * c.ss3 * c.sz2;
            s.sl3 = -2.0 * c.ss3 * (c.sz3 - c.sz1);
            s.sl4 = -2.0 * c.ss3 * (-21.0 - 9.0 * c.emsq) * ZES;
            s.sgh2 = 2.0 * c.ss4 * c.sz32;
            s.sgh3 = 2.0 * c.ss4 * (c.sz33 - c.sz31);
            s.sgh4 = -18.0 * c.ss4 * ZES;
            s.sh2 = -2.0 * c.ss2 * c.sz22;
            s.sh3 = -2.0 * c.ss2 * (c.sz23 - c.sz21);

            // Lunar terms.
            s.ee2 = 2.0 * c.s1 * c.s6;
            s.e3 = 2.0 * c.s1 * c.s7;
            s.xi2 = 2.0 * c.s2 * c.z12;
            s.xi3 = 2.0 * c.s2 * (c.z13 - c.z11);
            s.xl2 = -2.0 * c.s3 * c.z2;
            s.xl3 = -2.0 * c.s3 * (c.z3 - c.z1);
            s.xl4 = -2.0 * c.s3 * (-21.0 - 9.0 * c.emsq) * ZEL;
            s.xgh2 = 2.0 * c.s4 * c.z32;
            s.xgh3 = 2.0 * c.s4 * (c.z33 - c.z31);
            s.xgh4 = -18.0 * c.s4 * ZEL;
            s.xh2 = -2.0 * c.s2 * c.z22;
            s.xh3 = -2.0 * c.s2 * (c.z23 - c.z21);
        }

        // Lunar-solar periodics applied to the mean elements at `t` minutes.
        void dpper(const predict_sgp4_state &s, double t, double &ep, double &inclp, double &nodep, double &argpp, double &mp)
        {
            // Mean anomaly of the Sun at `t`, then its true anomaly to first order in the
            // eccentricity. The Moon repeats the same steps below with its own constants.
            double zm = s.zmos + ZNS * t;
            double zf = zm + 2.0 * ZES * std::sin(zm);
            double sinzf = std::sin(zf);
            double f2 = 0.5 * sinzf * sinzf - 0.25;
            double f3 = -0.5 * sinzf * std::cos(zf);
            double ses = s.se2 * f2 + s.se3 * f3;
            double sis = s.si2 * f2 + s.si3 * f3;
            double sls = s.sl2 * f2 + s.sl3 * f3 + s.sl4 * sinzf;
            double sghs = s.sgh2 * f2 + s.sgh3 * f3 + s.sgh4 * sinzf;
            double shs = s.sh2 * f2 + s.sh3 * f3;

            zm = s.zmol + ZNL * t;
            zf = zm + 2.0 * ZEL * std::sin(zm);
            sinzf = std::sin(zf);
            f2 = 0.5 * sinzf * sinzf - 0.25;
            f3 = -0.5 * sinzf * std::cos(zf);
            double sel = s.ee2 * f2 + s.e3 * f3;
            double sil = s.xi2 * f2 + s.xi3 * f3;
            double sll = s.xl2 * f2 + s.xl3 * f3 + s.xl4 * sinzf;
            double sghl = s.xgh2 * f2 + s.xgh3 * f3 + s.xgh4 * sinzf;
            double shll = s.xh2 * f2 + s.xh3 * f3;

            // Adds the solar and lunar parts for eccentricity, inclination, mean anomaly, perigee
            // and node, less the offsets that dscom sets to zero.
            double pe = ses + sel - s.peo;
            double pinc = sis + sil - s.pinco;
            double pl = sls + sll - s.plo;
            double pgh = sghs + sghl - s.pgho;
            double ph = shs + shll - s.pho;

            // Inclination and eccentricity are updated first, because the sines, cosines and the
            // choice of form below have to use the perturbed inclination. It can come out negative
            // here; propagate folds it back afterwards.
            inclp = inclp + pinc;
            ep = ep + pe;
            double sinip = std::sin(inclp);
            double cosip = std::cos(inclp);

            // The perturbed inclination chooses between the direct form and Lyddane's
            // form, which stays regular at small inclinations.
            if (inclp >= 0.2)
            {
                // Dividing by the sine of the inclination is acceptable only because this branch
                // starts at 0.2 rad, about 11.5 degrees, where the sine is about 0.199. The
                // perigee correction on the next line needs the already divided value.
                ph = ph / sinip;
                pgh = pgh - cosip * ph;
                argpp = argpp + pgh;
                nodep = nodep + ph;
                mp = mp + pl;
            }
            else
            {
                double sinop = std::sin(nodep);
                double cosop = std::cos(nodep);
                // Works with the products of sin(i) with the sine and cosine of the node. These
                // stay finite as the inclination goes to zero, where the node itself loses its
                // meaning, and the new node is read back from them with atan2.
                double alfdp = sinip * sinop;
                double betdp = sinip * cosop;
                double dalf = ph * cosop + pinc * cosip * sinop;
                double dbet = -ph * sinop + pinc * cosip * cosop;
                alfdp = alfdp + dalf;
                betdp = betdp + dbet;
                nodep = std::fmod(nodep, TWO_PI);
                double xls = mp + argpp + cosip * nodep;
                double dls = pl + pgh - pinc * nodep * sinip;
                xls = xls + dls;
                // atan2 returns a value within plus or minus pi, so the old node is kept to put
                // the new one on the same turn. With an old node of 6.0 and a result of -0.28 the
                // gap exceeds pi, and adding a full turn gives about 6.00. The turn matters
                // because the node is multiplied by cos(i) below, so an extra 2 pi would not
                // cancel out of the perigee.
                double xnoh = nodep;
                nodep = std::atan2(alfdp, betdp);
                if (std::fabs(xnoh - nodep) > PI)
                {
                    if (nodep < xnoh)
                        nodep = nodep + TWO_PI;
                    else
                        nodep = nodep - TWO_PI;
                }
                // The mean anomaly has to be updated before the perigee, which is what remains of
                // the combined longitude xls once the new anomaly and node are taken out.
                mp = mp + pl;
                argpp = xls - mp - cosip * nodep;
            }
        }

        // Derives the secular lunar-solar rates and, for resonant orbits, the coefficients that
        // dspace integrates. It needs `c` filled by dscom and `s` already holding the epoch
        // elements, gsto, mdot, nodedot and no_unkozai. Without a resonance it returns early, and
        // the resonance fields stay at the zeros set by initialise.
        void dsinit(const DeepCommon &c, double tc, double xpidot, double eccsq, predict_sgp4_state &s)
        {
            const double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7;
            const double root22 = 1.7891679e-6, root44 = 7.3636953e-9, root54 = 2.1765803e-9;
            const double root32 = 3.7393792e-7, root52 = 1.1428639e-7;

            double nm = c.nm;
            double em = c.em;
            double emsq = c.emsq;
            double inclm = s.inclo;
            double cosim = c.cosim;
            double sinim = c.sinim;

            s.resonance = 0;
            // Chooses the resonance from the mean motion in rad/min. The first band covers periods
            // between 1200 and 1800 minutes, around one day. The second covers about 680 to 761
            // minutes, around half a day, and also asks for an eccentricity of at least 0.5. The
            // bands do not overlap, so at most one applies.
            if ((nm < 0.0052359877) && (nm > 0.0034906585))
                s.resonance = 1;
            if ((nm >= 8.26e-3) && (nm <= 9.24e-3) && (em >= 0.5))
                s.resonance = 2;

            // Solar secular rates.
            double ses = c.ss1 * ZNS * c.ss5;
            double sis = c.ss2 * ZNS * (c.sz11 + c.sz13);
            double sls = -ZNS * c.ss3 * (c.sz1 + c.sz3 - 14.0 - 6.0 * emsq);
            double sghs = c.ss4 * ZNS * (c.sz31 + c.sz33 - 6.0);
            double shs = -ZNS * c.ss2 * (c.sz21 + c.sz23);
            // Within 3 degrees of an equatorial orbit, prograde or retrograde, the node term is
            // dropped, because the division by sin(i) would inflate it. The separate test for zero
            // guards the exactly equatorial case. The lunar term is handled the same way.
            if ((inclm < 5.2359877e-2) || (inclm > PI - 5.2359877e-2))
                shs = 0.0;
            if (sinim != 0.0)
                shs = shs / sinim;
            double sgs = sghs - cosim * shs;

            // Lunar secular rates.
            s.dedt = ses + c.s1 * ZNL * c.s5;
            s.didt = sis + c.s2 * ZNL * (c.z11 + c.z13);
            s.dmdt = sls - ZNL * c.s3 * (c.z1 + c.z3 - 14.0 - 6.0 * emsq);
            double sghl = c.s4 * ZNL * (c.z31 + c.z33 - 6.0);
            double shll = -ZNL * c.s2 * (c.z21 + c.z23);
            if ((inclm < 5.2359877e-2) || (inclm > PI - 5.2359877e-2))
                shll = 0.0;
            s.domdt = sgs + sghl;
            s.dnodt = shs;
            if (sinim != 0.0)
                {
                // The node drift, projected by cos(i), is taken out of the perigee rate, as was
                // done for the Sun in sgs.
                s.domdt = s.domdt - cosim / sinim * shll;
                s.dnodt = s.dnodt + shll / sinim;
            }

            // Earth's rotation angle at `tc`. RPTIM amounts to about 6.3004 rad per day, slightly
            // more than one turn, because it is the sidereal rate.
            double theta = std::fmod(s.gsto + tc * RPTIM, TWO_PI);

            if (s.resonance == 0)
                return;

            // Inverse of the semi-major axis in Earth radii. Each extra factor of it below raises
            // the power of 1/a by one.
            double aonv = std::pow(nm / XKE, X2O3);

            if (s.resonance == 2)
            {
                // Half-day resonance: the fits are in the epoch eccentricity.
                double cosisq = cosim * cosim;
                em = s.ecco;
                emsq = eccsq;
                double eoc = em * emsq;
                double g201 = -0.306 - (em - 0.64) * 0.440;
                double g211, g310, g322, g410, g422, g520, g533, g521, g532;
                // The fits are piecewise with different break points: 0.65 for g211 to g520, a
                // further split at 0.715 for g520, and 0.7 for g521, g532 and g533. An
                // eccentricity of 0.68 therefore takes the upper g211 cubic, the quadratic for
                // g520 and the lower g533 cubic.
                if (em <= 0.65)
                {
                    g211 = 3.616 - 13.2470 * em + 16.2900 * emsq;
                    g310 = -19.302 + 117.3900 * em - 228.4190 * emsq + 156.5910 * eoc;
                    g322 = -18.9068 + 109.7927 * em - 214.6334 * emsq + 146.5816 * eoc;
                    g410 = -41.122 + 242.6940 * em - 471.0940 * emsq + 313.9530 * eoc;
                    g422 = -146.407 + 841.8800 * em - 1629.014 * emsq + 1083.4350 * eoc;
                    g520 = -532.114 + 3017.977 * em - 5740.032 * emsq + 3708.2760 * eoc;
                }
                else
                {
                    g211 = -72.099 + 331.819 * em - 508.738 * emsq + 266.724 * eoc;
                    g310 = -346.844 + 1582.851 * em - 2415.925 * emsq + 1246.113 * eoc;
                    g322 = -342.585 + 1554.908 * em - 2366.899 * emsq + 1215.972 * eoc;
                    g410 = -1052.797 + 4758.686 * em - 7193.992 * emsq + 3651.957 * eoc;
                    g422 = -3581.690 + 16178.110 * em - 24462.770 * emsq + 12422.520 * eoc;
                    if (em > 0.715)
                        g520 = -5149.66 + 29936.92 * em - 54087.36 * emsq + 31324.56 * eoc;
                    else
                        g520 = 1464.74 - 4664.75 * em + 3763.64 * emsq;
                }
                if (em < 0.7)
                {
                    g533 = -919.22770 + 4988.6100 * em - 9064.7700 * emsq + 5542.21 * eoc;
                    g521 = -822.71072 + 4568.6173 * em - 8491.4146 * emsq + 5337.524 * eoc;
                    g532 = -853.66600 + 4690.2500 * em - 8624.7700 * emsq + 5341.4 * eoc;
                }
                else
                {
                    g533 = -37995.780 + 161616.52 * em - 229838.20 * emsq + 109377.94 * eoc;
                    g521 = -51752.104 + 218913.95 * em - 309468.16 * emsq + 146349.42 * eoc;
                    g532 = -40023.880 + 170470.89 * em - 242699.48 * emsq + 115605.82 * eoc;
                }

                double sini2 = sinim * sinim;
                double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
                double f221 = 1.5 * sini2;
                double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
                double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
                double f441 = 35.0 * sini2 * f220;
                double f442 = 39.3750 * sini2 * sini2;
                double f522 = 9.84375 * sinim * (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) + 0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
                double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) + 6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
                double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
                double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));

                double xno2 = nm * nm;
                double ainv2 = aonv * aonv;
                // temp1 starts at 3 n^2 / a^2 and gains a factor 1/a before each group, so the d2,
                // d3, d4 and d5 coefficients scale with a to the power -2, -3, -4 and -5. The
                // order of these statements is therefore part of the formula.
                double temp1 = 3.0 * xno2 * ainv2;
                double temp = temp1 * root22;
                s.d2201 = temp * f220 * g201;
                s.d2211 = temp * f221 * g211;
                temp1 = temp1 * aonv;
                temp = temp1 * root32;
                s.d3210 = temp * f321 * g310;
                s.d3222 = temp * f322 * g322;
                temp1 = temp1 * aonv;
                temp = 2.0 * temp1 * root44;
                s.d4410 = temp * f441 * g410;
                s.d4422 = temp * f442 * g422;
                temp1 = temp1 * aonv;
                temp = temp1 * root52;
                s.d5220 = temp * f522 * g520;
                s.d5232 = temp * f523 * g532;
                temp = 2.0 * temp1 * root54;
                s.d5421 = temp * f542 * g521;
                s.d5433 = temp * f543 * g533;
                // The resonance angle at epoch is the mean anomaly plus twice the node minus twice
                // the Earth's rotation angle. dspace undoes this same combination when it recovers
                // the mean anomaly.
                s.xlamo = std::fmod(s.mo + s.nodeo + s.nodeo - theta - theta, TWO_PI);
                // Drift of that angle apart from the mean motion. no_unkozai is subtracted because
                // dspace adds the integrated mean motion, which begins at that value.
                s.xfact = s.mdot + s.dmdt + 2.0 * (s.nodedot + s.dnodt - RPTIM) - s.no_unkozai;
            }

            if (s.resonance == 1)
            {
                // One-day (geosynchronous) resonance.
                double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
                double g310 = 1.0 + 2.0 * emsq;
                double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
                double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
                double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
                double f330 = 1.0 + cosim;
                f330 = 1.875 * f330 * f330 * f330;
                // del1 first holds the shared factor 3 n^2 / a^2, which del2 and del3 need. Its
                // own scaling has to stay last, or the other two would pick up the wrong factor.
                s.del1 = 3.0 * nm * nm * aonv * aonv;
                s.del2 = 2.0 * s.del1 * f220 * g200 * q22;
                s.del3 = 3.0 * s.del1 * f330 * g300 * q33 * aonv;
                s.del1 = s.del1 * f311 * g310 * q31 * aonv;
                // For the one-day case the angle is mean anomaly plus node plus perigee minus
                // Earth rotation, and xfact is the matching drift, where xpidot already sums the
                // perigee and node rates.
                s.xlamo = std::fmod(s.mo + s.nodeo + s.argpo - theta, TWO_PI);
                s.xfact = s.mdot + xpidot - RPTIM + s.dmdt + s.domdt + s.dnodt - s.no_unkozai;
            }
        }

        // Secular lunar-solar rates and the resonance integration up to `t` minutes.
        // The integration always restarts at epoch and steps in half days, so the result
        // does not depend on earlier calls.
        void dspace(const predict_sgp4_state &s, double t, double &em, double &argpm, double &inclm, double &mm,
                    double &nodem, double &nm)
        {
            const double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087;
            const double g22 = 5.7686396, g32 = 0.95240898, g44 = 1.8014998, g52 = 1.0508330, g54 = 4.4108898;
            // Step of half a day in either direction, and step2 is 720 squared over 2, the
            // second-order Taylor factor for one whole step.
            const double stepp = 720.0, stepn = -720.0, step2 = 259200.0;

            double theta = std::fmod(s.gsto + t * RPTIM, TWO_PI);
            em = em + s.dedt * t;
            inclm = inclm + s.didt * t;
            argpm = argpm + s.domdt * t;
            nodem = nodem + s.dnodt * t;
            // For resonant orbits this value is replaced at the end by the one from the
            // integration; there dmdt enters through xfact instead.
            mm = mm + s.dmdt * t;

            if (s.resonance == 0)
                return;

            // The state starts at the epoch values, and the sign of delt follows the requested
            // direction. The number of steps, and so the cost of a call, grows with the distance
            // from epoch.
            double atime = 0.0;
            double xni = s.no_unkozai;
            double xli = s.xlamo;
            double delt = t > 0.0 ? stepp : stepn;
            double ft = 0.0;
            double xndt = 0.0, xldot = 0.0, xnddt = 0.0;

            for (;;)
            {
                if (s.resonance != 2)
                {
                    // xndt is the rate of the mean motion, xldot the rate of the resonance angle,
                    // and xnddt the second derivative of the mean motion, obtained by the chain
                    // rule as the cosine sum times xldot.
                    xndt = s.del1 * std::sin(xli - fasx2) + s.del2 * std::sin(2.0 * (xli - fasx4)) + s.del3 * std::sin(3.0 * (xli - fasx6));
                    xldot = xni + s.xfact;
                    xnddt = s.del1 * std::cos(xli - fasx2) + 2.0 * s.del2 * std::cos(2.0 * (xli - fasx4)) + 3.0 * s.del3 * std::cos(3.0 * (xli - fasx6));
                    xnddt = xnddt * xldot;
                }
                else
                {
                    // The half-day terms also depend on the perigee, taken at the current step
                    // time with the gravity drift alone.
                    double xomi = s.argpo + s.argpdot * atime;
                    double x2omi = xomi + xomi;
                    double x2li = xli + xli;
                    xndt = s.d2201 * std::sin(x2omi + xli - g22) + s.d2211 * std::sin(xli - g22) + s.d3210 * std::sin(xomi + xli - g32) +
                           s.d3222 * std::sin(-xomi + xli - g32) + s.d4410 * std::sin(x2omi + x2li - g44) + s.d4422 * std::sin(x2li - g44) +
                           s.d5220 * std::sin(xomi + xli - g52) + s.d5232 * std::sin(-xomi + xli - g52) + s.d5421 * std::sin(xomi + x2li - g54) +
                           s.d5433 * std::sin(-xomi + x2li - g54);
                    xldot = xni + s.xfact;
                    xnddt = s.d2201 * std::cos(x2omi + xli - g22) + s.d2211 * std::cos(xli - g22) + s.d3210 * std::cos(xomi + xli - g32) +
                            s.d3222 * std::cos(-xomi + xli - g32) + s.d5220 * std::cos(xomi + xli - g52) + s.d5232 * std::cos(-xomi + xli - g52) +
                            2.0 * (s.d4410 * std::cos(x2omi + x2li - g44) + s.d4422 * std::cos(x2li - g44) + s.d5421 * std::cos(xomi + x2li - g54) +
                                   s.d5433 * std::cos(-xomi + x2li - g54));
                    xnddt = xnddt * xldot;
                }

                // Whole steps are taken while at least 720 minutes remain, and the rest goes to
                // ft. For t = 1500 there are two steps to 1440 and ft is 60; for t = -1000 there
                // is one step to -720 and ft is -280. The derivatives are recomputed before the
                // exit, so they belong to the last step time.
                if (std::fabs(t - atime) >= stepp)
                {
                    xli = xli + xldot * delt + xndt * step2;
                    xni = xni + xndt * delt + xnddt * step2;
                    atime = atime + delt;
                }
                else
                {
                    ft = t - atime;
                    break;
                }
            }

            // Covers the remaining ft minutes with a second-order Taylor expansion from the last
            // whole step.
            nm = xni + xndt * ft + xnddt * ft * ft * 0.5;
            double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
            double dndt;
            if (s.resonance != 1)
            {
                // Inverts the angle defined in dsinit, using the node and rotation angle at `t`,
                // to get the mean anomaly back. The other branch does the same for the one-day
                // angle, which also contains the perigee.
                mm = xl - 2.0 * nodem + 2.0 * theta;
                dndt = nm - s.no_unkozai;
            }
            else
            {
                mm = xl - nodem - argpm + theta;
                dndt = nm - s.no_unkozai;
            }
            nm = s.no_unkozai + dndt;
        }
    } // namespace

    int initialise(const Sgp4Elements &e, predict_sgp4_state &s)
    {
        // Resets the whole state, so coefficients of branches not taken below are zero and nothing
        // survives from an earlier element set.
        s = predict_sgp4_state{};
        s.bstar = e.bstar;
        s.ecco = e.ecco;
        s.argpo = e.argpo;
        s.inclo = e.inclo;
        s.mo = e.mo;
        s.nodeo = e.nodeo;

        // Default density parameters in Earth radii: heights of 78 km and 120 km, with the
        // difference raised to the fourth power.
        const double ss = 78.0 / RE + 1.0;
        const double qzms2ttemp = (120.0 - 78.0) / RE;
        const double qzms2t = qzms2ttemp * qzms2ttemp * qzms2ttemp * qzms2ttemp;

        // Recover the original mean motion (Brouwer) from the Kozai mean motion of the set.
        double eccsq = s.ecco * s.ecco;
        double omeosq = 1.0 - eccsq;
        double rteosq = std::sqrt(omeosq);
        double cosio = std::cos(s.inclo);
        double cosio2 = cosio * cosio;
        // The Kozai value gives a first semi-major axis, del is its J2 correction, and one
        // refinement with adel yields the corrected del that divides the mean motion.
        double ak = std::pow(XKE / e.no_kozai, X2O3);
        double d1 = 0.75 * J2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
        double del = d1 / (ak * ak);
        double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
        del = d1 / (adel * adel);
        s.no_unkozai = e.no_kozai / (1.0 + del);

        double ao = std::pow(XKE / s.no_unkozai, X2O3);
        double sinio = std::sin(s.inclo);
        double po = ao * omeosq;
        double con42 = 1.0 - 5.0 * cosio2;
        // Equals 3 cos^2(i) - 1, the form in which propagate recomputes it for deep-space orbits.
        s.con41 = -con42 - cosio2 - cosio2;
        double posq = po * po;
        double rp = ao * (1.0 - s.ecco);
        // Adding 2433281.5 turns the 1950 day count into a Julian date for the sidereal angle at
        // epoch.
        s.gsto = predict_gmst(e.epoch_days_1950 + 2433281.5);

        s.a = std::pow(s.no_unkozai * TUMIN, -X2O3);

        if ((omeosq >= 0.0) || (s.no_unkozai >= 0.0))
        {
            // Perigees below 220 km use only the low-order drag terms; propagate then skips the
            // higher powers of time.
            s.simple_drag = rp < (220.0 / RE + 1.0);
            double sfour = ss;
            double qzms24 = qzms2t;
            double perige = (rp - 1.0) * RE;

            // Perigees below 156 km use an altered atmosphere density parameter.
            if (perige < 156.0)
            {
                // The parameter follows the perigee height and is held at 20 km below 98 km. Both
                // joins are continuous: 156 - 78 gives the default 78, and 98 - 78 gives 20. A
                // perigee of 120 km gives 42 km, so q is 78 km in Earth radii.
                sfour = perige - 78.0;
                if (perige < 98.0)
                    sfour = 20.0;
                double q = (120.0 - sfour) / RE;
                qzms24 = q * q * q * q;
                sfour = sfour / RE + 1.0;
            }
            double pinvsq = 1.0 / posq;

            double tsi = 1.0 / (ao - sfour);
            s.eta = ao * s.ecco * tsi;
            double etasq = s.eta * s.eta;
            double eeta = s.ecco * s.eta;
            double psisq = std::fabs(1.0 - etasq);
            double coef = qzms24 * tsi * tsi * tsi * tsi;
            double coef1 = coef / std::pow(psisq, 3.5);
            double cc2 = coef1 * s.no_unkozai *
                         (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                          0.375 * J2 * tsi / psisq * s.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
            s.cc1 = s.bstar * cc2;
            // cc3 divides by the eccentricity, and xmcof below by eeta, which is proportional to
            // its square. Both therefore stay zero at eccentricities of 1.0e-4 or less.
            double cc3 = 0.0;
            if (s.ecco > 1.0e-4)
                cc3 = -2.0 * coef * tsi * J3OJ2 * s.no_unkozai * sinio / s.ecco;
            s.x1mth2 = 1.0 - cosio2;
            s.cc4 = 2.0 * s.no_unkozai * coef1 * ao * omeosq *
                    (s.eta * (2.0 + 0.5 * etasq) + s.ecco * (0.5 + 2.0 * etasq) -
                     J2 * tsi / (ao * psisq) *
                         (-3.0 * s.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                          0.75 * s.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * s.argpo)));
            s.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
            double cosio4 = cosio2 * cosio2;
            // temp1 carries the first-order J2 effect, temp2 the J2 squared effect and temp3 the
            // J4 effect. The rates of mean anomaly, perigee and node below combine them.
            double temp1 = 1.5 * J2 * pinvsq * s.no_unkozai;
            double temp2 = 0.5 * temp1 * J2 * pinvsq;
            double temp3 = -0.46875 * J4 * pinvsq * pinvsq * s.no_unkozai;
            s.mdot = s.no_unkozai + 0.5 * temp1 * rteosq * s.con41 + 0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
            s.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
                        temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
            double xhdot1 = -temp1 * cosio;
            s.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
            double xpidot = s.argpdot + s.nodedot;
            s.omgcof = s.bstar * cc3 * std::cos(s.argpo);
            s.xmcof = 0.0;
            if (s.ecco > 1.0e-4)
                s.xmcof = -X2O3 * coef * s.bstar / eeta;
            s.nodecf = 3.5 * omeosq * xhdot1 * s.cc1;
            s.t2cof = 1.5 * s.cc1;
            // Guard the division at an inclination of 180 degrees.
            if (std::fabs(cosio + 1.0) > 1.5e-12)
                s.xlcof = -0.25 * J3OJ2 * sinio * (3.0 + 5.0 * cosio) / (1.0 + cosio);
            else
                s.xlcof = -0.25 * J3OJ2 * sinio * (3.0 + 5.0 * cosio) / 1.5e-12;
            s.aycof = -0.5 * J3OJ2 * sinio;
            // Epoch values that propagate subtracts, so that its periodic drag corrections vanish
            // at t = 0.
            double delmotemp = 1.0 + s.eta * std::cos(s.mo);
            s.delmo = delmotemp * delmotemp * delmotemp;
            s.sinmao = std::sin(s.mo);
            s.x7thm1 = 7.0 * cosio2 - 1.0;

            // Periods of 225 minutes and more take the deep-space theory.
            if ((TWO_PI / s.no_unkozai) >= 225.0)
            {
                s.deep_space = true;
                // Turns off the near-Earth higher-order drag terms whatever the perigee height.
                // dscom has to run before dsinit, which reads the geometry it leaves in `c`.
                s.simple_drag = true;
                DeepCommon c{};
                dscom(e.epoch_days_1950, s.ecco, s.argpo, 0.0, s.inclo, s.nodeo, s.no_unkozai, c, s);
                dsinit(c, 0.0, xpidot, eccsq, s);
            }

            if (!s.simple_drag)
            {
                // Drag coefficients for the second and higher powers of time, built from growing
                // powers of cc1. Each depends on the ones before it, so the order matters.
                double cc1sq = s.cc1 * s.cc1;
                s.d2 = 4.0 * ao * tsi * cc1sq;
                double temp = s.d2 * tsi * s.cc1 / 3.0;
                s.d3 = (17.0 * ao + sfour) * temp;
                s.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * s.cc1;
                s.t3cof = s.d2 + 2.0 * cc1sq;
                s.t4cof = 0.25 * (3.0 * s.d3 + s.cc1 * (12.0 * s.d2 + 10.0 * cc1sq));
                s.t5cof = 0.2 * (3.0 * s.d4 + 12.0 * s.cc1 * s.d3 + 6.0 * s.d2 * s.d2 + 15.0 * cc1sq * (2.0 * s.d2 + cc1sq));
            }
        }

        // A trial run at epoch exposes unusable elements at once. The vectors are discarded and
        // only the code is kept; propagate does not consult init_error, so the caller has to act
        // on it.
        double r[3], v[3];
        s.init_error = propagate(s, 0.0, r, v);
        return s.init_error;
    }

    // Computes position in km and velocity in km/s at `t` minutes from epoch, negative for earlier
    // times. `s` must come from initialise; since it is not modified, calls can be made in any
    // order of `t`. On the early error returns `r` and `v` are left unwritten.
    int propagate(const predict_sgp4_state &s, double t, double r[3], double v[3])
    {
        // Secular gravity and atmospheric drag.
        double xmdf = s.mo + s.mdot * t;
        double argpdf = s.argpo + s.argpdot * t;
        double nodedf = s.nodeo + s.nodedot * t;
        double argpm = argpdf;
        double mm = xmdf;
        double t2 = t * t;
        double nodem = nodedf + s.nodecf * t2;
        // Drag enters as three factors: tempa scales the semi-major axis, tempe is taken off the
        // eccentricity and templ advances the mean longitude.
        double tempa = 1.0 - s.cc1 * t;
        double tempe = s.bstar * s.cc4 * t;
        double templ = s.t2cof * t2;

        if (!s.simple_drag)
        {
            double delomg = s.omgcof * t;
            double delmtemp = 1.0 + s.eta * std::cos(xmdf);
            double delm = s.xmcof * (delmtemp * delmtemp * delmtemp - s.delmo);
            // The same amount is added to the mean anomaly and taken from the perigee, so their
            // sum is unchanged by this correction.
            double temp = delomg + delm;
            mm = xmdf + temp;
            argpm = argpdf - temp;
            double t3 = t2 * t;
            double t4 = t3 * t;
            tempa = tempa - s.d2 * t2 - s.d3 * t3 - s.d4 * t4;
            tempe = tempe + s.bstar * s.cc5 * (std::sin(mm) - s.sinmao);
            templ = templ + s.t3cof * t3 + t4 * (s.t4cof + t * s.t5cof);
        }

        double nm = s.no_unkozai;
        double em = s.ecco;
        double inclm = s.inclo;
        if (s.deep_space)
            dspace(s, t, em, argpm, inclm, mm, nodem, nm);

        // Has to be tested before the power below, which needs a positive mean motion; the
        // resonance integration can alter it.
        if (nm <= 0.0)
            return PREDICT_SGP4_NEGATIVE_MEAN_MOTION;

        // Drag changes the semi-major axis by the square of tempa, and the mean motion is then
        // recomputed so that both describe the same orbit.
        double am = std::pow(XKE / nm, X2O3) * tempa * tempa;
        nm = XKE / std::pow(am, 1.5);
        em = em - tempe;

        // Slightly negative eccentricities are tolerated: -0.0005 passes and is then raised to
        // 1.0e-6, while -0.002 is rejected.
        if ((em >= 1.0) || (em < -0.001))
            return PREDICT_SGP4_BAD_MEAN_ELEMENTS;
        // Keep clear of a division by zero for circular orbits.
        if (em < 1.0e-6)
            em = 1.0e-6;
        mm = mm + s.no_unkozai * templ;
        // The sum is formed from the unreduced angles, and the mean anomaly is recovered from it
        // after reduction, which keeps the three angles consistent to within whole turns.
        double xlm = mm + argpm + nodem;

        nodem = std::fmod(nodem, TWO_PI);
        argpm = std::fmod(argpm, TWO_PI);
        xlm = std::fmod(xlm, TWO_PI);
        mm = std::fmod(xlm - argpm - nodem, TWO_PI);

        double sinim = std::sin(inclm);
        double cosim = std::cos(inclm);

        // Lunar-solar periodics.
        double ep = em;
        double xincp = inclm;
        double argpp = argpm;
        double nodep = nodem;
        double mp = mm;
        double sinip = sinim;
        double cosip = cosim;
        // Local copies of the inclination-dependent coefficients, because deep-space orbits
        // replace them while `s` stays constant.
        double aycof = s.aycof;
        double xlcof = s.xlcof;
        double con41 = s.con41;
        double x1mth2 = s.x1mth2;
        double x7thm1 = s.x7thm1;
        if (s.deep_space)
        {
            dpper(s, t, ep, xincp, nodep, argpp, mp);
            if (xincp < 0.0)
            {
                // A negative inclination describes the same plane as its positive value with the
                // node half a turn away. Moving the perigee back by pi keeps the direction in the
                // orbit, so -0.01 becomes 0.01 with both angles shifted.
                xincp = -xincp;
                nodep = nodep + PI;
                argpp = argpp - PI;
            }
            if ((ep < 0.0) || (ep > 1.0))
                return PREDICT_SGP4_BAD_PERTURBED_ECCENTRICITY;

            // The periodics changed the inclination, so the coefficients computed at epoch no
            // longer fit and are rebuilt with the same formulas and the same guard as in
            // initialise.
            sinip = std::sin(xincp);
            cosip = std::cos(xincp);
            aycof = -0.5 * J3OJ2 * sinip;
            if (std::fabs(cosip + 1.0) > 1.5e-12)
                xlcof = -0.25 * J3OJ2 * sinip * (3.0 + 5.0 * cosip) / (1.0 + cosip);
            else
                xlcof = -0.25 * J3OJ2 * sinip * (3.0 + 5.0 * cosip) / 1.5e-12;
        }

        // Long-period periodics.
        double axnl = ep * std::cos(argpp);
        double temp = 1.0 / (am * (1.0 - ep * ep));
        double aynl = ep * std::sin(argpp) + temp * aycof;
        double xl = mp + argpp + nodep + temp * xlcof * axnl;

        // Kepler's equation, with bounded Newton steps.
        double u = std::fmod(xl - nodep, TWO_PI);
        double eo1 = u;
        // Any value above the tolerance would do; it only makes the loop run a first time, so that
        // the sine and cosine get set.
        double tem5 = 9999.9;
        double sineo1 = 0.0, coseo1 = 0.0;
        for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ktr++)
        {
            sineo1 = std::sin(eo1);
            coseo1 = std::cos(eo1);
            tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
            tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
            // Limits a step to 0.95 rad so that Newton's method does not overshoot at high
            // eccentricity, where the derivative in the denominator becomes small.
            if (std::fabs(tem5) >= 0.95)
                tem5 = tem5 > 0.0 ? 0.95 : -0.95;
            // The sine and cosine used below belong to the value before this last step, a
            // difference under 1.0e-12 once the loop has converged.
            eo1 = eo1 + tem5;
        }

        // Short-period periodics.
        double ecose = axnl * coseo1 + aynl * sineo1;
        double esine = axnl * sineo1 - aynl * coseo1;
        double el2 = axnl * axnl + aynl * aynl;
        // Semi-latus rectum. A negative value has to be caught before the square roots of pl and
        // of 1 - el2 below.
        double pl = am * (1.0 - el2);
        if (pl < 0.0)
            return PREDICT_SGP4_NEGATIVE_SEMI_LATUS;

        // Radius, radial velocity and transverse velocity before the short-period corrections.
        double rl = am * (1.0 - ecose);
        double rdotl = std::sqrt(am) * esine / rl;
        double rvdotl = std::sqrt(pl) / rl;
        double betal = std::sqrt(1.0 - el2);
        temp = esine / (1.0 + betal);
        double sinu = am / rl * (sineo1 - aynl - axnl * temp);
        double cosu = am / rl * (coseo1 - axnl + aynl * temp);
        // Angle from the node to the satellite, with atan2 picking the right quadrant.
        double su = std::atan2(sinu, cosu);
        double sin2u = (cosu + cosu) * sinu;
        double cos2u = 1.0 - 2.0 * sinu * sinu;
        temp = 1.0 / pl;
        double temp1 = 0.5 * J2 * temp;
        double temp2 = temp1 * temp;

        if (s.deep_space)
        {
            double cosisq = cosip * cosip;
            // The short-period terms have to use the perturbed inclination too; near-Earth orbits
            // keep the epoch values.
            con41 = 3.0 * cosisq - 1.0;
            x1mth2 = 1.0 - cosisq;
            x7thm1 = 7.0 * cosisq - 1.0;
        }

        // J2 corrections to radius, angle from the node, node, inclination and the two velocity
        // components. They vary with twice the angle from the node, so they repeat twice per
        // revolution.
        double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
        su = su - 0.25 * temp2 * x7thm1 * sin2u;
        double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
        double xinc = xincp + 1.5 * temp2 * cosip * sinip * cos2u;
        double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / XKE;
        double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / XKE;

        double sinsu = std::sin(su);
        double cossu = std::cos(su);
        double snod = std::sin(xnode);
        double cnod = std::cos(xnode);
        double sini = std::sin(xinc);
        double cosi = std::cos(xinc);
        double xmx = -snod * cosi;
        double xmy = cnod * cosi;
        // (ux, uy, uz) is the unit vector towards the satellite and (vx, vy, vz) the one at right
        // angles to it in the orbit plane, along the motion. At zero inclination, node and angle
        // they are the x and y axes.
        double ux = xmx * sinsu + cnod * cossu;
        double uy = xmy * sinsu + snod * cossu;
        double uz = sini * sinsu;
        double vx = xmx * cossu - cnod * sinsu;
        double vy = xmy * cossu - snod * sinsu;
        double vz = sini * cossu;

        // The position lies along the first unit vector; the velocity combines the radial rate
        // along it with the transverse rate along the second. Both are written before the decay
        // test, so PREDICT_SGP4_DECAYED comes with filled vectors, unlike the earlier error
        // returns.
        r[0] = (mrt * ux) * RE;
        r[1] = (mrt * uy) * RE;
        r[2] = (mrt * uz) * RE;
        v[0] = (mvt * ux + rvdot * vx) * VKMPERSEC;
        v[1] = (mvt * uy + rvdot * vy) * VKMPERSEC;
        v[2] = (mvt * uz + rvdot * vz) * VKMPERSEC;

        // Below the Earth's surface: the orbit has decayed.
        if (mrt < 1.0)
            return PREDICT_SGP4_DECAYED;
        return PREDICT_SGP4_OK;
    }
} // namespace predict_model
