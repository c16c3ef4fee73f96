// Small ANG files written by the tests themselves.
#pragma once

#include <string>
#include <vector>

namespace tavrix::test {

struct AngPhaseBlock {
  int Number;
  std::string Name;
  std::string Lattice;  // the six numbers as they stand in the file
};

inline AngPhaseBlock CubicPhase(int Number, const std::string& Name = "Nickel") {
  return {Number, Name, "3.520 3.520 3.520  90.000  90.000  90.000"};
}
inline AngPhaseBlock HexPhase(int Number, const std::string& Name = "Titanium") {
  return {Number, Name, "2.950  2.950  4.686  90.000  90.000  120.000"};
}

// The header of a TSL file: phase blocks in the order given, then the grid.
inline std::string AngHeader(const std::vector<AngPhaseBlock>& Phases, const std::string& Grid,
                             int NcolOdd, int NcolEven, int Rows,
                             const std::string& Step = "0.250000") {
  std::string h =
      "# TEM_PIXperUM          1.000000\n"
      "# x-star                0.372300\n"
      "# WorkingDistance       5.000000\n"
      "#\n";
  for (const AngPhaseBlock& p : Phases) {
    h += "# Phase " + std::to_string(p.Number) + "\n";
    h += "# MaterialName  \t" + p.Name + "\n";
    h += "# Formula     \tX\n";
    h += "# Symmetry              43\n";
    h += "# LatticeConstants      " + p.Lattice + "\n";
    h += "# NumberFamilies        0\n";
  }
  h += "#\n# GRID: " + Grid + "\n";
  h += "# XSTEP: " + Step + "\n";
  h += "# YSTEP: " + Step + "\n";
  h += "# NCOLS_ODD: " + std::to_string(NcolOdd) + "\n";
  h += "# NCOLS_EVEN: " + std::to_string(NcolEven) + "\n";
  h += "# NROWS: " + std::to_string(Rows) + "\n";
  h += "#\n# OPERATOR: \tAdministrator\n#\n";
  return h;
}

// One data line of ten words in the usual layout.
inline std::string AngLine(const std::string& Euler, const std::string& IQ = "100.0",
                           const std::string& CI = "0.900", const std::string& Phase = "1",
                           const std::string& Rest = "  1234  1.250") {
  return "  " + Euler + "      0.00000      0.00000 " + IQ + "  " + CI + "  " + Phase + Rest + "\n";
}

}  // namespace tavrix::test
