#!/usr/bin/python3
"""Counts what an XML document holds, read with Python's SAX parser.

Usage: xml_counts.py FILE
Prints the number of elements, of attributes and of text runs (character data between two
tags, taken together), then each run in hex on a line of its own.
"""
import sys
import xml.sax


class Counter(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.elements = 0
        self.attributes = 0
        self.runs = []
        self.pending = None

    def flush(self):
        if self.pending is not None:
            self.runs.append(self.pending)
            self.pending = None

    def startElement(self, name, attrs):
        self.flush()
        self.elements += 1
        self.attributes += len(attrs)

    def endElement(self, name):
        self.flush()

    def characters(self, content):
        self.pending = (self.pending or "") + content


def main():
    counter = Counter()
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    parser.setContentHandler(counter)
    parser.parse(sys.argv[1])
    counter.flush()
    print("elements %d" % counter.elements)
    print("attributes %d" % counter.attributes)
    print("texts %d" % len(counter.runs))
    for run in counter.runs:
        print(run.encode("utf-8").hex())


if __name__ == "__main__":
    main()
