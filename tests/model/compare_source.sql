-- The design to copy onto compare_target.sql: a serial key where the target has an
-- identity, other constraint names, a renamed field, indexes on an expression that the
-- target lacks (one on a table it lacks too), a plain index, other index names, a unique field that the target has only
-- indexed and a table that the target lacks.
CREATE TABLE people (
    id serial CONSTRAINT people_key PRIMARY KEY,
    name character varying(80) CONSTRAINT people_name_unique UNIQUE,
    age integer CONSTRAINT people_age_positive CHECK (age > 0),
    nickname text,
    CONSTRAINT people_name_age CHECK (length(name) > age)
);
CREATE INDEX people_name_lower ON people (lower(name));
CREATE INDEX people_name_upper ON people (upper(name));
CREATE INDEX people_age_name ON people (age, name);
CREATE INDEX people_name_age_idx ON people (name, age);
CREATE INDEX people_age_index ON people (age);

CREATE TABLE pets (
    id serial PRIMARY KEY,
    owner integer CONSTRAINT pets_owner_fkey REFERENCES people (id) ON DELETE CASCADE,
    kind text CONSTRAINT pets_kind_unique UNIQUE
);

CREATE TABLE toys (
    id serial PRIMARY KEY,
    pet integer CONSTRAINT toys_pet_fkey REFERENCES pets (id),
    label text
);
CREATE INDEX toys_label_upper ON toys (upper(label));
