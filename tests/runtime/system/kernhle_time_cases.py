"""Calendar cases for the kernel's time conversions, from Python's datetime.

Usage: kernhle_time_cases.py SEED COUNT
Prints one line per instant: the 64-bit time in 100 ns units since 1601-01-01 00:00, then year,
month, day, hour, minute, second, milliseconds and weekday (0 = Sunday). The instants are fixed
edge cases followed by COUNT random ones up to the end of year 9999.
"""
import datetime
import random
import sys

EPOCH = datetime.datetime(1601, 1, 1)
UNIT = datetime.timedelta(microseconds=1)


def units(moment):
    return (moment - EPOCH) // UNIT * 10


def line(t):
    moment = EPOCH + datetime.timedelta(microseconds=t // 10)
    weekday = (moment.weekday() + 1) % 7
    return "%d %d %d %d %d %d %d %d %d" % (
        t, moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second,
        moment.microsecond // 1000, weekday)


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    last = units(datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)) + 9
    edges = [0, 9999, 10000, units(datetime.datetime(1601, 12, 31, 23, 59, 59))]
    for day in [(1700, 2, 28), (1700, 3, 1), (1904, 2, 29), (2000, 2, 29), (2100, 3, 1),
                (1969, 12, 31), (1970, 1, 1), (2038, 1, 19)]:
        start = units(datetime.datetime(*day))
        edges += [start, start - 1, start + 86400 * 10**7 - 1]
    edges.append(last)
    for t in edges:
        print(line(t))
    for _ in range(count):
        # Half spread over the whole range, half near the present.
        if rng.random() < 0.5:
            t = rng.randint(0, last)
        else:
            t = units(datetime.datetime(1990, 1, 1)) + rng.randint(0, 60 * 365 * 86400 * 10**7)
        print(line(t))


main()
