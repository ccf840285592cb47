"""The one table of the side-by-side benchmarks. Each benchmark prints, beside its own report,
one line per measure:

    TABLE<TAB>measure<TAB>card<TAB>peer<TAB>unit<TAB>better<TAB>rounds

where better is "higher" or "lower" (which way the card's figure is better); bench/run-all
gathers these lines from every benchmark into one table with the ratio card / peer and the
machine's load."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

PREFIX = "TABLE\t"


def row(measure, card, peer, unit, better, rounds):
    """Prints one row of the table (better: "higher" or "lower")."""
    assert better in ("higher", "lower")
    print("%s%s\t%.6g\t%.6g\t%s\t%s\t%d" % (PREFIX, measure, card, peer, unit, better, rounds), flush=True)


def parse(line):
    """The row of a TABLE line as a dictionary, or None for any other line."""
    if not line.startswith(PREFIX):
        return None
    measure, card, peer, unit, better, rounds = line[len(PREFIX):].rstrip("\n").split("\t")
    return {"measure": measure, "card": float(card), "peer": float(peer), "unit": unit,
            "better": better, "rounds": int(rounds)}
