import { describe, expect, it } from 'vitest'
import { formatSql } from './formatter'

describe('formatting by connection kind', () => {
  it('PostgreSQL keeps :: casts and ->> together and upper-cases keywords', () => {
    const out = formatSql("select id::text, data->>'name' as n from t where (data->>'age')::int > 3", 'Postgres')
    expect(out).toContain('id::text')
    expect(out).toContain("data ->> 'name'")
    expect(out).toContain("(data ->> 'age')::int > 3")
    expect(out).toMatch(/^SELECT\n/)
    expect(out).toContain('\nFROM\n')
  })

  it('MariaDB keeps backtick names whole', () => {
    const out = formatSql('select `order id`, `from` from `my table` where `from` = 1', 'MySql')
    expect(out).toContain('`order id`')
    expect(out).toContain('`my table`')
    expect(out).toContain('WHERE\n  `from` = 1')
  })

  it('SQLite and an unknown kind format too', () => {
    expect(formatSql('select 1', 'Sqlite')).toBe('SELECT\n  1')
    expect(formatSql('select 1', null)).toBe('SELECT\n  1')
  })

  it('text the dialect cannot read is refused, not mangled', () => {
    expect(() => formatSql('select `a` from t', 'Postgres')).toThrow()
  })
})
