import { describe, expect, it } from 'vitest'
import { completionLine, formatElapsed, isDdl, isDml, statusText } from './runReport'

describe('statement kind', () => {
  it.each([
    ['CREATE TABLE z(a INT)', true],
    ['-- note\nCREATE TABLE z(a INT)', true],
    ['/* a\n b */ drop table z', true],
    ['  alter table z add b int', true],
    ['Rename table a to b', true],
    ['truncate z', true],
    ['CREATED_AT', false],
    ['SELECT 1 -- CREATE', false],
    ['-- CREATE TABLE z\nSELECT 1', false],
    ['', false],
  ])('DDL %j -> %s', (sql, want) => expect(isDdl(sql)).toBe(want))

  it.each([
    ['INSERT INTO t VALUES (1)', true],
    ['  update t set a = 1', true],
    ['\ndelete from t', true],
    ['-- note\nINSERT INTO t VALUES (1)', false],
    ['INSERTED', false],
    ['SELECT 1', false],
  ])('DML %j -> %s', (sql, want) => expect(isDml(sql)).toBe(want))
})

describe('completion line', () => {
  it.each([
    { sql: 'SELECT * FROM t', stats: { time: 4, rows: 5, totalRows: 5, affectedRows: 0 }, want: '[T] Query complete: 5 rows fetched in 4ms' },
    { sql: '-- note\nCREATE TABLE z(a INT)', stats: { time: 7, rows: 0, totalRows: 0, affectedRows: 0 }, want: '[T] Query executed successfully in 7ms.' },
    { sql: 'UPDATE t SET a = 1 WHERE false', stats: { time: 2, rows: 0, totalRows: 0, affectedRows: 0 }, want: '[T] Query executed successfully in 2ms.' },
    { sql: '-- note\nINSERT INTO t VALUES (1)', stats: { time: 3, rows: 0, totalRows: 0, affectedRows: 1 }, want: '[T] Query complete: 0 rows fetched in 3ms. 1 rows affected.' },
  ])('$want', ({ sql, stats, want }) => expect(completionLine(stats, sql, 'T')).toBe(want))
})

describe('elapsed and status', () => {
  it.each([
    [0, '0ms'],
    [700, '700ms'],
    [900, '900ms'],
    [1000, '1.0s'],
    [12300, '12.3s'],
  ])('%d ms reads %s', (ms, want) => expect(formatElapsed(ms)).toBe(want))

  it.each([
    { stats: { time: 35, rows: 5000, totalRows: 5000, affectedRows: 0 }, shown: 5000, want: '35ms ✓ 5000 / 5000 rows' },
    { stats: { time: 3, rows: 2, totalRows: 0, affectedRows: 0 }, shown: 2, want: '3ms ✓ 2 rows' },
    { stats: { time: 3, rows: 0, totalRows: 0, affectedRows: 4 }, shown: 0, want: '3ms ✓ 4 rows affected' },
    { stats: { time: 1, rows: 0, totalRows: 0, affectedRows: 0 }, shown: 0, want: '1ms ✓ Success' },
  ])('$want', ({ stats, shown, want }) => expect(statusText(stats, shown)).toBe(want))
})
