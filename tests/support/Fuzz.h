#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QtGlobal>

#include <cstdlib>
#include <functional>
#include <random>

// A self-driven fuzzer for a parser: inputs mutated from seeds (bits flipped, bytes and
// tokens put in or taken out, pieces repeated, seeds spliced), from a fixed random seed, for
// a time (LUMORA_FUZZ_MS, 1500 ms unless told) or a number of inputs, whichever comes first.
// The body checks what it holds true of every answer; the sanitizers check the rest.
class TFuzzer
{
public:
    TFuzzer(QList<QByteArray> seeds, QList<QByteArray> tokens, quint64 seed = 20270103)
        : m_seeds(std::move(seeds)), m_tokens(std::move(tokens)), m_random(seed)
    {
    }

    // Returns how many inputs the body saw.
    qint64 run(const std::function<void(const QByteArray &)> &body, qint64 maxInputs = 5'000'000)
    {
        const char *told = std::getenv("LUMORA_FUZZ_MS");
        const qint64 ms = told ? std::atoll(told) : 1500;
        QElapsedTimer clock;
        clock.start();
        qint64 n = 0;
        for (const QByteArray &s : m_seeds) {
            body(s);
            ++n;
        }
        QList<QByteArray> pool = m_seeds;
        while (n < maxInputs && clock.elapsed() < ms) {
            QByteArray input = pool[pick(pool.size())];
            const int steps = 1 + pick(6);
            for (int i = 0; i < steps; ++i)
                mutate(input);
            body(input);
            ++n;
            // Some inputs breed: what was mutated once goes on being mutated.
            if (pick(16) == 0 && input.size() < 1 << 20) {
                if (pool.size() < 256)
                    pool.append(input);
                else
                    pool[m_seeds.size() + pick(pool.size() - m_seeds.size())] = input;
            }
        }
        return n;
    }

    int pick(qsizetype below) { return below <= 1 ? 0 : int(m_random() % quint64(below)); }

private:
    void mutate(QByteArray &d)
    {
        const qsizetype at = d.isEmpty() ? 0 : pick(d.size() + 1);
        switch (pick(10)) {
        case 9: {
            // A number swapped for a token: where a format's numbers are read, the
            // extremes are.
            qsizetype from = at;
            while (from < d.size() && !(d[from] >= '0' && d[from] <= '9'))
                ++from;
            qsizetype to = from;
            while (to < d.size() && QByteArray("0123456789.eE+-").contains(d[to]))
                ++to;
            if (from < d.size() && !m_tokens.isEmpty())
                d.replace(from, to - from, m_tokens[pick(m_tokens.size())]);
            break;
        }
        case 0:
            if (!d.isEmpty())
                d[pick(d.size())] ^= char(1 << pick(8));
            break;
        case 1:
            d.insert(at, char(pick(256)));
            break;
        case 2:
            if (!d.isEmpty())
                d.remove(pick(d.size()), 1 + pick(std::min<qsizetype>(16, d.size())));
            break;
        case 3:
        case 4:
            if (!m_tokens.isEmpty())
                d.insert(at, m_tokens[pick(m_tokens.size())]);
            break;
        case 5:
            if (!d.isEmpty()) {
                // A piece repeated: long runs are where limits and loops break.
                const qsizetype from = pick(d.size());
                const QByteArray piece = d.mid(from, 1 + pick(64));
                d.insert(at, piece.repeated(1 + pick(64)));
            }
            break;
        case 6: {
            const QByteArray &other = m_seeds[pick(m_seeds.size())];
            d = d.left(at) + other.mid(pick(other.size() + 1));
            break;
        }
        case 7:
            d.truncate(at);
            break;
        default:
            if (!d.isEmpty())
                d[pick(d.size())] = char(pick(256));
            break;
        }
        if (d.size() > 4 << 20)
            d.truncate(4 << 20);
    }

    QList<QByteArray> m_seeds;
    QList<QByteArray> m_tokens;
    std::mt19937_64 m_random;
};
