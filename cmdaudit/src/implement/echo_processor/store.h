// A registry of store kinds: a store is a buffer kept for the life of the process, reached by
// the name its kind was registered under.
#pragma once

#include <map>
#include <string>

class store_data {
public:
    virtual int store(std::string& data, std::string key) = 0;
    virtual std::string take(std::string key) = 0;
    virtual void clear(std::string key) = 0;

protected:
    ~store_data() = default; // stores are static objects, never deleted through the base
};

// One text; `store` appends only under the key "no".
class store_str final : public store_data {
public:
    int store(std::string& data, std::string key) override {
        if (key != "no")
            return 0;
        m_text += data;
        return 1;
    }
    std::string take(std::string /*key*/) override { return m_text; }
    void clear(std::string /*key*/) override { m_text.clear(); }
    size_t size() const { return m_text.size(); }

private:
    std::string m_text;
};

template <class Base> class store_productor {
public:
    virtual Base* creat_store() = 0;

protected:
    ~store_productor() = default;
};

template <class Base> class store_factory {
public:
    static store_factory& instance() {
        static store_factory factory;
        return factory;
    }
    // The first registration of a name stays in force.
    void regist_store(const std::string& name, store_productor<Base>* productor) {
        m_productors.emplace(name, productor);
    }
    Base* get_instance(const std::string& name) {
        const auto it = m_productors.find(name);
        return it == m_productors.end() ? nullptr : it->second->creat_store();
    }

private:
    std::map<std::string, store_productor<Base>*> m_productors;
};

template <class Base, class Concrete> class store_regist final : public store_productor<Base> {
public:
    Base* creat_store() override {
        static Concrete store;
        return &store;
    }
    static void instance(const std::string& name) {
        static store_regist registrar;
        store_factory<Base>::instance().regist_store(name, &registrar);
    }
};
